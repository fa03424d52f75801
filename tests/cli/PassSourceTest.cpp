// Where a pass phrase comes from and what is refused: a named pipe or a process substitution
// is waited for; an empty pass phrase, one longer than any file can be written under, and
// an argument that names no source are refused, with nothing made and nothing repeated.
#include "tests/cli/CliFixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace velmora::test {
namespace {

const std::string kSecret = "piped phrase";

class CliPassSource : public CliTest {
 protected:
  void SetUp() override {
    const std::string missing = MissingPrograms({"openssl", "bash"});
    ASSERT_EQ(missing, "") << "these checks need the programs named";
  }

  static TRun OpenKey(const std::string& Key, const std::string& Pass) {
    return OpenSSL("pkey -noout -passin " + Quoted("pass:" + Pass) + " -in " + Quoted(Key));
  }

  // velmora-cli run by bash, for what only a shell gives: "<(...)" and redirections.
  TProcessResult Shell(const std::string& Script) const {
    return RunProcess("/bin/bash", {"-c", Script}, [&] {
      std::vector<std::string> env = Environment();
      env.push_back(std::string("VELMORA_CLI=") + VELMORA_CLI_PATH);
      return env;
    }());
  }
};

// The writer of the pipe comes only after the program has started: opened without waiting,
// the pipe would read as empty and the key would be written unencrypted.
TEST_F(CliPassSource, NamedPipeIsWaitedFor) {
  const std::string fifo = At("pass.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Without a reader, a non-blocking open fails at once (ENXIO): tried again until the
    // program reads, or given up once it is clearly gone.
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 1000; ++tries) {
      fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fd < 0) return;
    const std::string line = kSecret + "\n";
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
  });
  const std::string store = At("store");
  const TProcessResult run =
      Cli({"cert", "--cn", "pipe.example", "--key-pass", "file:" + fifo, "--store", store});
  writer.join();
  ASSERT_EQ(run.Status, 0) << run.Err;
  const std::string key = store + "/private.key";
  EXPECT_TRUE(ReadFileText(key).starts_with("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
  const TRun opened = OpenKey(key, kSecret);
  EXPECT_EQ(opened.status, 0) << opened.output;
}

TEST_F(CliPassSource, ProcessSubstitutionWorks) {
  const std::string store = At("store");
  const TProcessResult run =
      Shell("\"$VELMORA_CLI\" cert --cn subst.example --key-pass file:<(sleep 0.3; echo " +
            Quoted(kSecret) + ") --store " + Quoted(store));
  ASSERT_EQ(run.Status, 0) << run.Err;
  const TRun opened = OpenKey(store + "/private.key", kSecret);
  EXPECT_EQ(opened.status, 0) << opened.output;
}

struct RefusedCase {
  const char* name;
  std::vector<std::string> args;  // "{file}" an empty file
  std::vector<std::string> env = {};
  std::string stdinText = "";
  std::string err;  // the message after "velmora-cli: "
};

const RefusedCase kRefused[] = {
    {.name = "EmptyTextForKey",
     .args = {"--key-pass", "pass:"},
     .err = "The pass phrase from pass: is empty: leave out --key-pass for an unencrypted key."},
    {.name = "EmptyVariableForKey",
     .args = {"--key-pass", "env:VELMORA_EMPTY"},
     .env = {"VELMORA_EMPTY="},
     .err = "The pass phrase from env:VELMORA_EMPTY is empty: leave out --key-pass for an "
            "unencrypted key."},
    {.name = "EmptyFileForKey",
     .args = {"--key-pass", "file:{file}"},
     .err = "The pass phrase from file:{file} is empty: leave out --key-pass for an "
            "unencrypted key."},
    {.name = "EmptyStandardInputForKey",
     .args = {"--key-pass", "stdin"},
     .err = "The pass phrase from stdin is empty: leave out --key-pass for an unencrypted key."},
    {.name = "EmptyLineForKey",
     .args = {"--key-pass", "stdin"},
     .stdinText = "\nsecond line\n",
     .err = "The pass phrase from stdin is empty: leave out --key-pass for an unencrypted key."},
    {.name = "EmptyFileForBundle",
     .args = {"--p12", "b.p12", "--p12-pass", "file:{file}"},
     .err = "The pass phrase from file:{file} is empty: give --p12-pass pass: for a bundle "
            "without a password."},
    {.name = "EmptyVariableForCA",
     .args = {"--ca-pass", "env:VELMORA_EMPTY"},
     .env = {"VELMORA_EMPTY="},
     .err = "The pass phrase from env:VELMORA_EMPTY is empty: leave out --ca-pass when the key "
            "is not encrypted."},
    {.name = "NoEndInAFile",
     .args = {"--key-pass", "file:/dev/zero"},
     .err = "Password too long: the pass phrase from file:/dev/zero has more than 1023 bytes."},
    {.name = "NoEndOnStandardInput",
     .args = {"--key-pass", "stdin"},
     .stdinText = std::string(5000, 'a'),
     .err = "Password too long: the pass phrase from stdin has more than 1023 bytes."},
    {.name = "TooLongAsText",
     .args = {"--key-pass", "pass:" + std::string(1024, 'b')},
     .err = "Password too long: the pass phrase from pass: has more than 1023 bytes."},
    {.name = "NULInAFile",
     .args = {"--key-pass", "file:{nul}"},
     .err = "The pass phrase from file:{nul} holds a NUL character, which no pass phrase can "
            "have."},
};

void PrintTo(const RefusedCase& Case, std::ostream* Out) { *Out << Case.name; }

std::string Replaced(std::string Text, const std::string& Name, const std::string& Value) {
  for (std::size_t at; (at = Text.find(Name)) != std::string::npos;)
    Text.replace(at, Name.size(), Value);
  return Text;
}

class CliPassRefused : public CliPassSource, public testing::WithParamInterface<RefusedCase> {};

TEST_P(CliPassRefused, RefusedAsAUsageErrorWithNothingWritten) {
  const RefusedCase& c = GetParam();
  WriteFile(At("empty.txt"), std::string());
  WriteFile(At("nul.txt"), std::string("ab\0cd\n", 6));
  std::vector<std::string> args{"cert", "--cn", "refused.example", "--store", At("store")};
  for (const std::string& arg : c.args)
    args.push_back(Replaced(Replaced(arg, "{file}", At("empty.txt")), "{nul}", At("nul.txt")));
  const std::string err =
      Replaced(Replaced(c.err, "{file}", At("empty.txt")), "{nul}", At("nul.txt"));

  const TFileTree before = FilesUnder(Root());
  const TProcessResult run = Cli(args, c.env, {c.stdinText, {}});
  EXPECT_EQ(run.Status, 2) << run.Err;
  EXPECT_EQ(run.Err, "velmora-cli: " + err +
                         "\nUsage: velmora-cli cert [OPTIONS]\nRun with --help for more.\n");
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(ChangedFiles(before, FilesUnder(Root())), std::set<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Sources, CliPassRefused, testing::ValuesIn(kRefused),
                         [](const testing::TestParamInfo<RefusedCase>& info) {
                           return std::string(info.param.name);
                         });

// The one empty pass phrase that is meant: "pass:" for a bundle asks for a bundle that opens
// without a password, here beside a key under a pass phrase of its own.
TEST_F(CliPassSource, ExplicitEmptyTextGivesABundleWithoutAPassword) {
  const std::string store = At("store");
  const TProcessResult run = Cli({"cert", "--cn", "open.example", "--key-pass", "pass:key phrase",
                                  "--p12", "o.p12", "--p12-pass", "pass:", "--store", store});
  ASSERT_EQ(run.Status, 0) << run.Err;
  const TRun bundle = OpenSSL("pkcs12 -info -noout -passin pass: -in " + Quoted(store + "/o.p12"));
  EXPECT_EQ(bundle.status, 0) << bundle.output;
  const TRun key = OpenKey(store + "/private.key", "key phrase");
  EXPECT_EQ(key.status, 0) << key.output;
}

// The longest pass phrase taken is one that the files can be opened with again.
TEST_F(CliPassSource, LongestPassPhraseIsTaken) {
  const std::string store = At("store");
  const std::string longest(1023, 'p');
  WriteFile(At("long.txt"), longest + "\n");
  const TProcessResult run = Cli(
      {"cert", "--cn", "long.example", "--key-pass", "file:" + At("long.txt"), "--store", store});
  ASSERT_EQ(run.Status, 0) << run.Err;
  const TRun key = OpenKey(store + "/private.key", longest);
  EXPECT_EQ(key.status, 0) << key.output;
}

// A pass phrase typed without its "pass:" never shows in a message.
TEST_F(CliPassSource, AMistypedSourceIsNotRepeated) {
  for (const char* option : {"--key-pass", "--ca-pass", "--p12-pass"}) {
    SCOPED_TRACE(option);
    const TProcessResult run =
        Cli({"cert", "--cn", "x", option, "MyS3cretPass", "--store", At("store")});
    EXPECT_EQ(run.Status, 2);
    EXPECT_EQ(run.Err.find("MyS3cretPass"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("Invalid pass phrase source: expected pass:, env:, file:, fd: or "
                           "stdin for " +
                           std::string(option)),
              std::string::npos)
        << run.Err;
  }
}

}  // namespace
}  // namespace velmora::test
