// The sysop's hot keys: 26 slots, one per letter, reached by Alt+letter.
#include "door/door.h"

HotKey hot_keys[26];

void door_hot_keys_reset() {
    for (HotKey& h : hot_keys)
        h = HotKey{};
}

void door_hot_key_set(char letter, HotKeyAction action, std::string_view description) {
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return;
    hot_keys[letter - 'A'] = HotKey{action, std::string(description.substr(0, 255))};
}

char door_hot_key_letter(uint8_t scan) {
    // The PC keyboard's Alt+letter scan codes follow its three letter rows.
    static const char TOP[] = "QWERTYUIOP", HOME[] = "ASDFGHJKL", BOTTOM[] = "ZXCVBNM";
    if (scan >= 16 && scan <= 25) return TOP[scan - 16];
    if (scan >= 30 && scan <= 38) return HOME[scan - 30];
    if (scan >= 44 && scan <= 50) return BOTTOM[scan - 44];
    return 0;
}

bool door_hot_key(uint8_t scan) {
    char letter = door_hot_key_letter(scan);
    if (letter == 0) return false;
    HotKeyAction action = hot_keys[letter - 'A'].action;
    if (!action) return false;
    action();
    return true;
}
