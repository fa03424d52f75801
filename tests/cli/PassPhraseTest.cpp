// Pass phrases given the way openssl takes them: each source hands the same pass phrase to
// the key, and openssl then opens the key with it.
#include "tests/cli/CliFixture.h"

#include <fcntl.h>
#include <unistd.h>

namespace velmora::test {
namespace {

const std::string kSecret = "s3cret phrase";

enum class TDescriptor { None, Pipe, File };

struct PassCase {
  const char* name;
  std::string arg;  // "{file}" is the pass phrase file, "{fd}" the descriptor's number
  std::vector<std::string> env = {};
  std::string stdinText = "";
  std::string fileText = "";  // written to {file} when not empty
  TDescriptor descriptor = TDescriptor::None;
  std::string descriptorText = "";
};

const PassCase kCases[] = {
    {.name = "Text", .arg = "pass:" + kSecret},
    {.name = "Environment", .arg = "env:VELMORA_KEY_PASS", .env = {"VELMORA_KEY_PASS=" + kSecret}},
    {.name = "FileFirstLineOnly", .arg = "file:{file}", .fileText = kSecret + "\nsecond line\n"},
    {.name = "FileWithCRLF", .arg = "file:{file}", .fileText = kSecret + "\r\nsecond line\r\n"},
    {.name = "FileWithoutLineEnd", .arg = "file:{file}", .fileText = kSecret},
    {.name = "DescriptorOfPipe",
     .arg = "fd:{fd}",
     .descriptor = TDescriptor::Pipe,
     .descriptorText = kSecret + "\nsecond line\n"},
    {.name = "DescriptorOfFile",
     .arg = "fd:{fd}",
     .descriptor = TDescriptor::File,
     .descriptorText = kSecret + "\nsecond line\n"},
    {.name = "StandardInput", .arg = "stdin", .stdinText = kSecret + "\nsecond line\n"},
};

// A descriptor of ours, closed when the test is done with it.
struct TFd {
  ~TFd() {
    if (Fd >= 0) ::close(Fd);
  }
  int Fd = -1;
};

std::string Replace(std::string Text, const std::string& Name, const std::string& Value) {
  if (const size_t at = Text.find(Name); at != std::string::npos)
    Text.replace(at, Name.size(), Value);
  return Text;
}

void PrintTo(const PassCase& Case, std::ostream* Out) { *Out << Case.name; }

class CliPassPhrase : public CliTest, public testing::WithParamInterface<PassCase> {
 protected:
  void SetUp() override {
    if (const std::string missing = MissingPrograms({"openssl"}); !missing.empty())
      GTEST_FAIL() << "These checks open our keys with the openssl command line; not "
                      "installed: "
                   << missing;
  }

  // Whether openssl opens Key with Pass, and its words when it does not.
  static TRun OpenKey(const std::string& Key, const std::string& Pass) {
    return OpenSSL("pkey -noout -passin " + Quoted("pass:" + Pass) + " -in " + Quoted(Key));
  }
};

TEST_P(CliPassPhrase, KeyPassFromEachSourceOpensWithOpenSSL) {
  const PassCase& c = GetParam();
  std::string arg = Replace(c.arg, "{file}", At("pass.txt"));
  if (!c.fileText.empty()) WriteFile(At("pass.txt"), c.fileText);

  TChildInput input{c.stdinText, {}};
  TFd readEnd;
  if (c.descriptor == TDescriptor::Pipe) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    readEnd.Fd = fds[0];
    TFd writeEnd{fds[1]};
    ASSERT_EQ(::write(writeEnd.Fd, c.descriptorText.data(), c.descriptorText.size()),
              static_cast<ssize_t>(c.descriptorText.size()));
  } else if (c.descriptor == TDescriptor::File) {
    WriteFile(At("pass.fd"), c.descriptorText);
    readEnd.Fd = ::open(At("pass.fd").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(readEnd.Fd, 0);
  }
  if (readEnd.Fd >= 0) {
    // Ours is close-on-exec; the child is given this one descriptor under the same number.
    input.InheritedFds.push_back(readEnd.Fd);
    arg = Replace(arg, "{fd}", std::to_string(readEnd.Fd));
  }

  const std::string store = At("store");
  const TProcessResult run =
      Cli({"cert", "--cn", "pass.example", "--key-pass", arg, "--store", store}, c.env, input);
  ASSERT_EQ(run.Status, 0) << run.Err;
  const std::string key = store + "/private.key";
  EXPECT_TRUE(ReadFileText(key).starts_with("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
  const TRun opened = OpenKey(key, kSecret);
  EXPECT_EQ(opened.status, 0) << opened.output;
  EXPECT_NE(OpenKey(key, kSecret + "\r").status, 0);
  EXPECT_NE(OpenKey(key, "wrong").status, 0);
}

INSTANTIATE_TEST_SUITE_P(Sources, CliPassPhrase, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<PassCase>& info) {
                           return std::string(info.param.name);
                         });

// Two pass phrases from one stream take one line each, in the order the options are read:
// nothing beyond its own line is taken for the first.
TEST_F(CliPassPhrase, TwoPassPhrasesFromStandardInputTakeOneLineEach) {
  const std::string store = At("store");
  const TProcessResult run = Cli({"cert", "--cn", "pass.example", "--key-pass", "stdin", "--p12",
                                  "pass.p12", "--p12-pass", "stdin", "--store", store},
                                 {}, {"key line\nbundle line\n", {}});
  ASSERT_EQ(run.Status, 0) << run.Err;
  const TRun key = OpenKey(store + "/private.key", "key line");
  EXPECT_EQ(key.status, 0) << key.output;
  const TRun bundle = OpenSSL("pkcs12 -info -noout -passin " + Quoted("pass:bundle line") +
                              " -in " + Quoted(store + "/pass.p12"));
  EXPECT_EQ(bundle.status, 0) << bundle.output;
}

}  // namespace
}  // namespace velmora::test
