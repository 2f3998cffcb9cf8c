// halvorin-pack on the command line: keys, packages, embedding and errors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/CTRL_Array.h"
#include "halvorin_key.h"
#include "package/CTRL_Embedded.h"
#include "package/CTRL_PackageLoad.h"
#include "pack.h"

namespace fs = std::filesystem;

namespace {

// Exit status of the tool, or -1 when it did not exit normally, together with everything it wrote
// to stdout and stderr.
struct Result {
  int status;
  std::string out, err;
};

// Gives each test its own scratch folder, named after the process id and the test name, so
// separate tests and concurrent runs do not share files. The folder is wiped both before and after
// the test.
class Tool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("halvorin_tool_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removing before creating makes every test start from an empty folder, even if one of the
    // same name already exists.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the tool through the shell with args pasted in unquoted, so every path passed must be
  // free of spaces and shell characters. stdout and stderr are redirected to files in the folder
  // and read back afterwards.
  Result run(const std::string& args) {
    std::string cmd = std::string(HALVORIN_PACK_TOOL) + " " + args + " >" + (dir_ / "out").string() + " 2>" +
                      (dir_ / "err").string();
    int raw = std::system(cmd.c_str());
    // WEXITSTATUS is meaningful only when WIFEXITED holds, so a tool that was killed by a signal
    // reports -1.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir_ / "out"), slurp(dir_ / "err")};
  }
  // Reads a whole file as raw bytes. A file that does not exist gives an empty string.
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Creates the parent folders, then writes in binary mode. Writing a std::string puts out all of
  // its bytes, so embedded NULs and byte-order marks land unchanged.
  void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  std::string path(const std::string& name) { return (dir_ / name).string(); }

  fs::path dir_;
};

// Deterministic pseudo-random bytes from a linear congruential generator seeded with 99, keeping
// the top 8 bits of each state. It is used for content that deflate cannot shrink.
std::string noise(size_t n) {
  std::string s(n, 0);
  uint32_t x = 99;
  for (char& c : s) {
    x = x * 1664525u + 1013904223u;
    c = char(x >> 24);
  }
  return s;
}

}  // namespace

// --help lists all three commands on stdout and exits with status 0. Running with no arguments
// fails and prints the usage on stderr.
TEST_F(Tool, HelpAndUsage) {
  Result help = run("--help");
  EXPECT_EQ(help.status, 0);
  for (const char* word : {"keygen KEYFILE", "build DIR KEYFILE -o PACKAGE [--store]", "embed PLAYER PACKAGE -o OUTPUT"})
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  Result none = run("");
  EXPECT_NE(none.status, 0);
  EXPECT_NE(none.err.find("usage: halvorin-pack"), std::string::npos);
}

// A folder without the version file or the entry script still packs, with a
// warning naming what is missing; a complete folder packs silently.
TEST_F(Tool, BuildWarnsOfAMissingConfigOrEntryScript) {
  ASSERT_EQ(run("keygen " + path("k.key")).status, 0);
  put(dir_ / "none/readme.txt", "x");
  put(dir_ / "half/init.lua", "");
  put(dir_ / "full/init.lua", "");
  put(dir_ / "full/config.xml", "<kolma><version major=\"1\"/></kolma>");
  struct {
    const char* dir;
    bool warnsConfig, warnsInit;
  } cases[] = {{"none", true, true}, {"half", true, false}, {"full", false, false}};
  // Every build writes to the same p.pkg, overwriting the previous one. Only the warnings on
  // stderr differ between cases.
  for (const auto& c : cases) {
    Result r = run("build " + path(c.dir) + " " + path("k.key") + " -o " + path("p.pkg"));
    EXPECT_EQ(r.status, 0) << c.dir;
    EXPECT_EQ(r.err.find("no config.xml") != std::string::npos, c.warnsConfig) << c.dir << ": " << r.err;
    EXPECT_EQ(r.err.find("no init.lua") != std::string::npos, c.warnsInit) << c.dir << ": " << r.err;
  }
  // A complete folder must leave stderr entirely empty, not merely free of the two warnings.
  EXPECT_EQ(run("build " + path("full") + " " + path("k.key") + " -o " + path("p.pkg")).err, "");
}

// A version file the player would refuse and an entry script that does not
// compile still pack, each with one warning naming the file and the line.
TEST_F(Tool, BuildWarnsOfAVersionOrScriptThePlayerRefuses) {
  ASSERT_EQ(run("keygen " + path("k.key")).status, 0);
  const std::string good = "<?xml version=\"1.0\"?>\n<kolma>\n  <version major=\"1\" minor=\"6\" patch=\"4\"/>\n</kolma>\n";
  struct {
    const char* config;  // null: the good one
    const char* init;
    const char* warning;  // null: none
  } cases[] = {
      {nullptr, "function startup() end\n", nullptr},
      {"<kolma>\n\n<version major=\"1\" minor=\"7\"/>\n</kolma>\n", "", "config.xml:3: asks for version 1.7.0"},
      {"<nerl>\n<version major=\"2\"/></nerl>\n", "", "config.xml:2: asks for version 2.0.0"},
      {"<kolma><version major=\"0\" minor=\"99\"/></kolma>", "", nullptr},
      {"<kolma>\n<other/></kolma>\n", "", "config.xml: has no <version> element"},
      {"<kolma>\n<version major=\"1\">\n</kolma>\n", "", "config.xml:3: is not well-formed XML"},
      {nullptr, "x = 1\nfunction startup()\n  y = = 2\nend\n", "init.lua:3: unexpected symbol near '='"},
      {nullptr, "\xEF\xBB\xBF#!/usr/bin/lua\n\nstartup(\n", "init.lua:4: unexpected symbol near <eof>"},
      {nullptr, "#!/usr/bin/lua\nfunction startup() end\n", nullptr},
  };
  // src is wiped each round, so one case's files never carry into the next.
  for (const auto& c : cases) {
    fs::remove_all(dir_ / "src");
    put(dir_ / "src/config.xml", c.config ? c.config : good);
    put(dir_ / "src/init.lua", c.init);
    Result r = run("build " + path("src") + " " + path("k.key") + " -o " + path("p.pkg"));
    EXPECT_EQ(r.status, 0) << r.err;
    if (!c.warning) {
      EXPECT_EQ(r.err, "") << c.init;
      continue;
    }
    EXPECT_EQ(r.err.rfind(std::string("halvorin-pack: warning: ") + c.warning, 0), 0u) << r.err;
    // Exactly one newline, so each warning is a single line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// Every script of the package is compiled as the player would load it, not
// only init.lua: a module that does not compile gets the same one-line
// warning, naming its path in the package and the line; files that are not
// scripts are not looked at.
TEST_F(Tool, BuildWarnsOfEveryScriptThatDoesNotCompile) {
  ASSERT_EQ(run("keygen " + path("k.key")).status, 0);
  put(dir_ / "src/config.xml", "<kolma><version major=\"1\"/></kolma>\n");
  put(dir_ / "src/init.lua", "function startup() require(\"lib.util\") end\n");
  put(dir_ / "src/lib/util.lua", "local M = {}\nfunction M.f()\n  return 1 +\nend\nreturn M\n");
  put(dir_ / "src/scene/a b.lua", "\xEF\xBB\xBF#!/usr/bin/lua\nlocal t = {\n");
  put(dir_ / "src/good.lua", "#!/usr/bin/lua\nreturn { x = 1 }\n");
  put(dir_ / "src/notes.txt", "this is = not lua\n");
  put(dir_ / "src/old.lua.bak", "x = = 1\n");
  // compiled.lua starts with a precompiled Lua chunk header. The expected warning shows that
  // scripts are loaded in text-only mode and that such a chunk is refused.
  put(dir_ / "src/compiled.lua", std::string("\x1bLua\x52\x00", 6));
  Result r = run("build " + path("src") + " " + path("k.key") + " -o " + path("p.pkg"));
  EXPECT_EQ(r.status, 0) << r.err;
  // The whole stderr is compared, so order matters: the warnings follow path order. notes.txt and
  // old.lua.bak are not compiled, and good.lua, with its shebang, passes.
  EXPECT_EQ(r.err,
            "halvorin-pack: warning: compiled.lua: attempt to load a binary chunk (mode is 't') (compiled.lua does "
            "not compile)\n"
            "halvorin-pack: warning: lib/util.lua:4: unexpected symbol near 'end' (lib/util.lua does not compile)\n"
            "halvorin-pack: warning: scene/a b.lua:3: unexpected symbol near <eof> (scene/a b.lua does not "
            "compile)\n");

  // The same folder with its scripts mended packs silently.
  put(dir_ / "src/lib/util.lua", "local M = {}\nfunction M.f()\n  return 1\nend\nreturn M\n");
  put(dir_ / "src/scene/a b.lua", "\xEF\xBB\xBF#!/usr/bin/lua\nlocal t = {}\n");
  fs::remove(dir_ / "src/compiled.lua");
  // With the scripts fixed and the binary chunk removed, stderr must be empty.
  EXPECT_EQ(run("build " + path("src") + " " + path("k.key") + " -o " + path("p.pkg")).err, "");
}

TEST_F(Tool, BuildsASignedPackageThatReadsBack) {
  ASSERT_EQ(run("keygen " + path("k.key")).status, 0);
  PackKey key;
  std::string error;
  ASSERT_TRUE(PACK_readKey(path("k.key"), &key, &error)) << error;

  // 4000 identical bytes deflate well, while 3000 noise bytes do not, which decides the expected
  // method below.
  const std::string text(4000, 'z'), random = noise(3000);
  put(dir_ / "src/config.xml", "<kolma/>\n");
  put(dir_ / "src/deep/er/text.txt", text);
  put(dir_ / "src/random.bin", random);
  put(dir_ / "src/empty", "");

  // Built both ways. Without --store the text file is deflated as method 8; with --store it is
  // stored as method 0. Noise and the empty file stay at method 0 in both builds.
  for (bool store : {false, true}) {
    Result r = run("build " + path("src") + " " + path("k.key") + " -o " + path("p.pkg") + (store ? " --store" : ""));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string pkg = slurp(dir_ / "p.pkg");
    PackBytes bytes(pkg.begin(), pkg.end());
    uint8_t digest[16];
    // Checks the package as the player would. The mutable buffer is hashed up to the last 128
    // bytes into a 16-byte digest, which is then checked against that trailing signature and the
    // key's modulus. The record lookups below work on this same buffer after the call.
    CTRL_iUnscrambleAndHash(bytes.data(), bytes.size(), bytes.size() - 128, digest);
    EXPECT_TRUE(CTRL_iCheckSignature(digest, bytes.data() + bytes.size() - 128, key.modulus.data()));

    struct {
      const char* name;
      // A reference to strings that live for the whole test, so no copies are made.
      const std::string& body;
      uint16_t method;
    } files[] = {{"deep/er/text.txt", text, uint16_t(store ? 0 : 8)},
                 {"random.bin", random, 0},  // deflating would not shrink it
                 {"empty", "", 0}};
    for (const auto& f : files) {
      CTRL_Record rec;
      // CTRL_iFindRecord exposes the record's method, which extraction alone does not report.
      ASSERT_TRUE(CTRL_iFindRecord(bytes.data(), bytes.size(), f.name, strlen(f.name), &rec)) << f.name;
      EXPECT_EQ(rec.method, f.method) << f.name;
      CTRL_Extracted e = CTRL_iExtractFile(bytes.data(), bytes.size(), f.name, strlen(f.name), false);
      ASSERT_EQ(e.status, CTRL_EXTRACT_OK);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(e.data), e.size), f.body) << f.name;
      if (e.owned) free(e.data);
    }
  }
}

// Embedding into a player that already carries a package replaces that package. p2 holds the
// player bytes once, then only b.pkg's 300 bytes and a trailer of CTRL_EMBED_TRAILER bytes, with
// no trace of a.pkg's 200.
TEST_F(Tool, EmbedReplacesThePackageOfAPlayer) {
  put(dir_ / "player", "\x7f" "ELF pretend player " CTRL_PLAYER_MARK);
  put(dir_ / "a.pkg", std::string(200, 'a'));
  put(dir_ / "b.pkg", std::string(300, 'b'));
  ASSERT_EQ(run("embed " + path("player") + " " + path("a.pkg") + " -o " + path("p1")).status, 0);
  ASSERT_EQ(run("embed " + path("p1") + " " + path("b.pkg") + " -o " + path("p2")).status, 0);

  struct stat st;
  ASSERT_EQ(stat(path("p2").c_str(), &st), 0);
  // The written player must be executable by its owner.
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  std::string p2 = slurp(dir_ / "p2");
  EXPECT_EQ(p2.size(), slurp(dir_ / "player").size() + 300 + CTRL_EMBED_TRAILER);
  EXPECT_EQ(p2.rfind("\x7f" "ELF pretend player " CTRL_PLAYER_MARK, 0), 0u);

  CTRL_Package* pkg = CTRL_iReadEmbeddedPackage(path("p2").c_str());
  ASSERT_NE(pkg, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(pkg->data), pkg->size), std::string(300, 'b'));
  CTRL_iFreePackage(pkg);
  // Both a player without an embedded package and a file that does not exist give null.
  EXPECT_EQ(CTRL_iReadEmbeddedPackage(path("player").c_str()), nullptr);  // none embedded
  EXPECT_EQ(CTRL_iReadEmbeddedPackage(path("missing").c_str()), nullptr);
}

// A player carries the modulus of the key it accepts behind its mark; embed
// warns, naming the package and the player, when the package does not verify
// against it (the player would only say that the file is corrupted), and
// still writes the player. A package for the player's key embeds silently.
TEST_F(Tool, EmbedWarnsOfAPackageSignedForAnotherKey) {
  ASSERT_EQ(run("keygen " + path("a.key")).status, 0);
  ASSERT_EQ(run("keygen " + path("b.key")).status, 0);
  PackKey a;
  std::string error;
  ASSERT_TRUE(PACK_readKey(path("a.key"), &a, &error)) << error;
  // The pretend player carries the mark followed by the 128-byte modulus of key a. That is where
  // embed learns which key this player accepts.
  CTRL_PlayerMark mark{CTRL_PLAYER_MARK, {}};
  memcpy(mark.modulus, a.modulus.data(), 128);
  put(dir_ / "player-a", "\x7f" "ELF pretend player " + std::string(reinterpret_cast<const char*>(&mark), sizeof mark) +
                             " and its code");
  put(dir_ / "src/config.xml", "<kolma><version major=\"1\"/></kolma>\n");
  put(dir_ / "src/init.lua", "function startup() end\n");
  // a.pkg and b.pkg come from the same folder, signed with different keys, and both must build
  // without warnings.
  for (const char* k : {"a", "b"})
    ASSERT_EQ(run("build " + path("src") + " " + path(std::string(k) + ".key") + " -o " + path(std::string(k) + ".pkg")).err,
              "");
  std::string demo = path("demo.pkg");
  // demo.pkg is signed with the project key that HALVORIN_BARE_PLAYER is built to accept.
  ASSERT_EQ(run("build " + path("src") + " " + HALVORIN_KEY_FILE + " -o " + demo).err, "");

  struct {
    std::string player, package;
    bool warns;
  } cases[] = {
      {path("player-a"), path("a.pkg"), false},
      {path("player-a"), path("b.pkg"), true},
      {path("player-a"), demo, true},
      // The real player, built for the demo key.
      {HALVORIN_BARE_PLAYER, demo, false},
      {HALVORIN_BARE_PLAYER, path("a.pkg"), true},
  };
  // out is removed first, so the exists check proves that this very run wrote the player, even
  // when it warned.
  for (const auto& c : cases) {
    fs::remove(dir_ / "out");
    Result r = run("embed " + c.player + " " + c.package + " -o " + path("out"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir_ / "out"));
    if (!c.warns) {
      EXPECT_EQ(r.err, "") << c.player << " " << c.package;
      continue;
    }
    // The warning names both the package and the player, and it carries the player's own wording
    // about a corrupted file, all on one line.
    EXPECT_EQ(r.err.rfind("halvorin-pack: warning: " + c.package + " is not signed with the key of " + c.player, 0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find("the file is corrupted"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// Each bad invocation must exit non-zero with a single stderr line starting with the tool prefix.
// None of them may leave p.pkg or made behind.
TEST_F(Tool, FailuresAreOneLineAndNonZero) {
  ASSERT_EQ(run("keygen " + path("k.key")).status, 0);
  put(dir_ / "src/a.txt", "a\n");
  put(dir_ / "garbage.key", "modulus 1234\n");
  put(dir_ / "small.pkg", "tiny");
  // big.pkg contains the player mark but nothing else of a player, so embed must still refuse it.
  put(dir_ / "big.pkg", std::string(300, 'p') + CTRL_PLAYER_MARK);
  // An executable-looking file without the player mark, which embed must refuse.
  put(dir_ / "program", "\x7f" "ELF some other program");
  const std::string cases[] = {
      "frobnicate",
      "keygen",
      "keygen " + path("no/such/dir/k.key"),
      "build " + path("missing") + " " + path("k.key") + " -o " + path("p.pkg"),
      "build " + path("src") + " " + path("nokey") + " -o " + path("p.pkg"),
      "build " + path("src") + " " + path("garbage.key") + " -o " + path("p.pkg"),
      "build " + path("src") + " " + path("k.key"),
      "build " + path("src") + " " + path("k.key") + " -o " + path("p.pkg") + " --bogus",
      "build " + path("src") + " " + path("k.key") + " -o " + path("no/dir/p.pkg"),
      "embed " + path("missing") + " " + path("small.pkg") + " -o " + path("out"),
      "embed " + path("small.pkg") + " " + path("small.pkg") + " -o " + path("out"),
      // Only a player takes a package: not a text, not another program, not the tool itself.
      "embed " + path("big.pkg") + " " + path("big.pkg") + " -o " + path("made"),
      "embed " + path("program") + " " + path("big.pkg") + " -o " + path("made"),
      "embed " + std::string(HALVORIN_PACK_TOOL) + " " + path("big.pkg") + " -o " + path("made"),
  };
  for (const std::string& args : cases) {
    Result r = run(args);
    EXPECT_NE(r.status, 0) << args;
    EXPECT_EQ(r.err.rfind("halvorin-pack: ", 0), 0u) << args << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << ": " << r.err;
  }
  EXPECT_FALSE(fs::exists(dir_ / "p.pkg"));
  EXPECT_FALSE(fs::exists(dir_ / "made"));
}

// A 70000-character name is refused as not fitting, and so is an empty name. 65535 characters, the
// largest 16-bit length, is accepted.
TEST(PackRecords, NamesOutsideTheRecordLimitsAreRefused) {
  PackBytes out;
  std::string error;
  EXPECT_FALSE(PACK_makeRecords({{std::string(70000, 'n'), PackBytes{1}}}, false, &out, &error));
  EXPECT_NE(error.find("name does not fit"), std::string::npos);
  EXPECT_FALSE(PACK_makeRecords({{"", PackBytes{1}}}, false, &out, &error));
  EXPECT_TRUE(PACK_makeRecords({{std::string(65535, 'n'), PackBytes{1}}}, false, &out, &error));
}
