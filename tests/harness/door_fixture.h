// A door run by hand on a terminal: a temporary directory with its control
// file, and the program on a pty of 80 by 25.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "harness/pty_term.h"

class DoorRun : public ::testing::Test {
  protected:
    std::filesystem::path dir;
    std::unique_ptr<PtyTerm> term;
    // Without a drop file the session is a local logon, which start()
    // answers with Enter (the sysop's own name); off for a control file that
    // names another kind of session.
    bool local_logon = true;
    // Run the door as a user without root's power over files (root reads
    // and writes whatever it likes), from a copy of the program in the
    // directory, hidden from the view, that such a user can run.
    bool unprivileged = false;

    void SetUp() override {
        char tmpl[] = "/tmp/zandrel-test-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override {
        term.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    void write_file(const std::string& name, const std::string& content) {
        std::filesystem::create_directories((dir / name).parent_path());
        std::ofstream(dir / name, std::ios::binary) << content;
    }
    void start(const std::vector<std::string>& args = {}, const std::string& sub = "",
               bool answer_logon = true) {
        term = std::make_unique<PtyTerm>(25, 80);
        std::vector<std::string> argv{ZANDREL_BINARY};
        if (unprivileged && geteuid() == 0) {
            std::filesystem::permissions(dir, std::filesystem::perms::owner_all |
                                                  std::filesystem::perms::group_read |
                                                  std::filesystem::perms::group_exec |
                                                  std::filesystem::perms::others_read |
                                                  std::filesystem::perms::others_exec);
            std::filesystem::copy_file(ZANDREL_BINARY, dir / ".door",
                                       std::filesystem::copy_options::overwrite_existing);
            argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                    (dir / ".door").string()};
        }
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_TRUE(term->start(argv, (dir / sub).string()));
        if (answer_logon && local_logon) {
            ASSERT_TRUE(term->wait_for("Please enter your name below")) << term->screen();
            term->send("\r");
        }
    }
    // Starts and waits for the first prompt, answering the More prompt that
    // a long help screen brings.
    void start_at_prompt(const std::string& prompt = "(ZD) C:\\>") {
        start();
        for (int i = 0; i < 100 && !term->contains(prompt); ++i) {
            if (term->contains("<More>")) {
                term->send(" ");
                ASSERT_TRUE(term->wait_gone("<More>")) << term->screen();
            }
            term->pump(50);
        }
        ASSERT_TRUE(term->wait_for(prompt)) << term->screen();
    }
    void type(const std::string& line) { term->send(line + "\r"); }
};
