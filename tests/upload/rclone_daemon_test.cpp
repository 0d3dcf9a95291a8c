#include "upload/rclone_daemon.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/temp_dir.h"
#include "upload/json_value.h"
#include "upload/rclone_fixture.h"

namespace brisko {
namespace {

TEST(AJsonValue, readsWhatTheDaemonAnswers) {
  JsonValue v;
  ASSERT_TRUE(JsonValue::Parse(
      R"({"item":{"Name":"a\u00e9.jpg","Size":6,"IsDir":false,"Hashes":{"md5":"b1"}},"list":[1,-2.5e1,true,null]})",
      v));
  EXPECT_EQ(v["item"]["Name"].Text(), "a\xC3\xA9.jpg");
  EXPECT_EQ(v["item"]["Size"].Int(), 6);
  EXPECT_FALSE(v["item"]["IsDir"].Bool());
  EXPECT_EQ(v["item"]["Hashes"]["md5"].Text(), "b1");
  ASSERT_EQ(v["list"].Items().size(), 4u);
  EXPECT_EQ(v["list"].Items()[1].Number(), -25);
  EXPECT_TRUE(v["missing"]["deeper"].IsNull());
  ASSERT_TRUE(JsonValue::Parse(R"("\ud83d\ude00")", v));
  EXPECT_EQ(v.Text(), "\xF0\x9F\x98\x80");
}

TEST(AJsonValue, refusesBrokenInputAsAWhole) {
  const char* const broken[] = {"",         "{",       "{\"a\":}",    "[1,]",     "{\"a\" 1}", "tru",
                                "\"open",   "\"\\x\"", "\"\\ud800\"", "01x",      "1 2",       "{\"a\":1}}",
                                "\"\x01\"", "-",       "1e",          "[\"\\u12", "{1:2}",     "[1e999999]x"};
  for (const char* text : broken) {
    JsonValue v;
    EXPECT_FALSE(JsonValue::Parse(text, v)) << text;
    EXPECT_TRUE(v.IsNull()) << text;
  }
  // Nesting is bounded, not the stack.
  JsonValue v;
  EXPECT_FALSE(JsonValue::Parse(std::string(100000, '['), v));
  EXPECT_TRUE(JsonValue::Parse(std::string(60, '[') + std::string(60, ']'), v));
  // A huge number is kept within what Int() converts.
  ASSERT_TRUE(JsonValue::Parse("1e300", v));
  EXPECT_GT(v.Int(), 0);
}

TEST(AJsonValue, quotesWhatItReadsBack) {
  const std::string text = std::string("a\"b\\c\n\t\x01 /\xC3\xA9");
  JsonValue v;
  ASSERT_TRUE(JsonValue::Parse(JsonQuote(text), v));
  EXPECT_EQ(v.Text(), text);
}

TEST(ARemoteText, isPlainOrRefused) {
  struct Row {
    const char* text;
    bool plain;
    const char* shown;
  };
  const Row rows[] = {
      {"gallery:events/", true, "gallery:events/"},
      {"my gallery:", true, "my gallery:"},
      {"/home/photos", false, "/home/photos: (not a plain remote)"},
      {":sftp,host=x,pass=secret:", false, ": (not a plain remote)"},
      {"gallery,pass=secret:events", false, "gallery: (not a plain remote)"},
      {"gal/lery:x", false, "gal/lery: (not a plain remote)"},
      {"-flag:x", false, "-flag: (not a plain remote)"},
      {"gallery:a\nb", false, "gallery: (not a plain remote)"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(IsPlainRemote(row.text), row.plain) << row.text;
    EXPECT_EQ(ShownRemote(row.text), row.shown) << row.text;
  }
  EXPECT_EQ(WithoutCredentials("Put \"https://joe:s3cret@dav.example/x\": 401"),
            "Put \"https://dav.example/x\": 401");
  EXPECT_EQ(WithoutCredentials("dial tcp 127.0.0.1:80: refused"), "dial tcp 127.0.0.1:80: refused");
}

TEST(AnRcloneDaemon, withoutRcloneSaysSo) {
  RcloneDaemon::Options options;
  options.program = "/nonexistent/rclone";
  RcloneDaemon daemon(options);
  std::string why;
  EXPECT_FALSE(daemon.Start(&why));
  EXPECT_EQ(why, "rclone is not installed");
  EXPECT_FALSE(daemon.Call("core/version", "{}").Ok());
}

class RcloneDaemonOnWebDav : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_RCLONE();
    server =
        std::make_unique<test::RcloneServer>(test::RcloneServer::Kind::WebDav, dir / "served", dir / "state");
    ASSERT_TRUE(server->Start());
  }
  test::TempDir dir;
  std::unique_ptr<test::RcloneServer> server;
};

TEST_F(RcloneDaemonOnWebDav, copiesRenamesAndLooksAtFiles) {
  RcloneDaemon daemon(server->DaemonOptions());
  std::string why;
  ASSERT_TRUE(daemon.Start(&why)) << why;
  RemoteInfo info;
  ASSERT_TRUE(daemon.FsInfo("gallery:events", info).Ok());
  EXPECT_TRUE(info.canMove);
  test::WriteFile(dir / "photo.jpg", "not really a jpeg");
  // Written below another root of the remote, renamed into this one; the emptied folders go.
  ASSERT_TRUE(daemon.CopyFile(dir.Path(), "photo.jpg", "gallery:events/.part", "day/photo.jpg").Ok());
  ASSERT_TRUE(
      daemon.MoveFile("gallery:events/.part", "day/photo.jpg", "gallery:events", "day/photo.jpg").Ok());
  EXPECT_EQ(test::ReadFile(server->Root() + "/events/day/photo.jpg"), "not really a jpeg");
  EXPECT_FALSE(std::filesystem::exists(server->Root() + "/events/.part/day/photo.jpg"));
  ASSERT_TRUE(daemon.CopyFile(dir.Path(), "photo.jpg", "gallery:events/.part", "kept.jpg").Ok());
  EXPECT_TRUE(daemon.RemoveEmptyFolders("gallery:events", ".part").Ok());
  EXPECT_TRUE(std::filesystem::exists(server->Root() + "/events/.part/kept.jpg"));
  EXPECT_FALSE(std::filesystem::exists(server->Root() + "/events/.part/day"));
  ASSERT_TRUE(daemon.DeleteFile("gallery:events/.part", "kept.jpg").Ok());
  EXPECT_TRUE(daemon.RemoveEmptyFolders("gallery:events", ".part").Ok());
  EXPECT_FALSE(std::filesystem::exists(server->Root() + "/events/.part"));
  EXPECT_TRUE(daemon.RemoveEmptyFolders("gallery:events", ".none").Ok());
  RemoteItem item;
  ASSERT_TRUE(daemon.Stat("gallery:events", "day/photo.jpg", "", item).Ok());
  EXPECT_TRUE(item.found);
  EXPECT_EQ(item.size, 17);
  ASSERT_TRUE(daemon.Stat("gallery:events", "day/none.jpg", "", item).Ok());
  EXPECT_FALSE(item.found);
  // Our own file through rclone gives the hash a remote is compared by.
  ASSERT_TRUE(daemon.Stat(dir.Path(), "photo.jpg", "md5", item).Ok());
  EXPECT_EQ(item.hash.size(), 32u);
  EXPECT_TRUE(daemon.SetBandwidth(512 * 1024));
  EXPECT_TRUE(daemon.SetBandwidth(0));

  // The network drops: an answer with the reason, no hang; it comes back.
  server->Stop();
  const RcReply down = daemon.Stat("gallery:events", "day/photo.jpg", "", item);
  EXPECT_FALSE(down.Ok());
  EXPECT_NE(down.error.find("connection refused"), std::string::npos) << down.error;
  ASSERT_TRUE(server->Start());
  EXPECT_TRUE(daemon.Stat("gallery:events", "day/photo.jpg", "", item).Ok());
  EXPECT_TRUE(item.found);
}

TEST_F(RcloneDaemonOnWebDav, answersOnlyItsStation) {
  RcloneDaemon daemon(server->DaemonOptions());
  ASSERT_TRUE(daemon.Start());
  std::string cmdline = test::ReadFile("/proc/" + std::to_string(daemon.Pid()) + "/cmdline");
  for (char& c : cmdline) {
    if (c == '\0') c = ' ';
  }
  EXPECT_NE(cmdline.find("--rc-addr 127.0.0.1:"), std::string::npos) << cmdline;
  // The password is in no command line another user could read.
  EXPECT_EQ(cmdline.find("rc-pass"), std::string::npos) << cmdline;
  EXPECT_EQ(cmdline.find("rc-no-auth"), std::string::npos) << cmdline;
  const size_t colon = cmdline.find("127.0.0.1:");
  const int port = std::atoi(cmdline.c_str() + colon + 10);
  // Another process asking the port without the password is refused.
  const std::string answer =
      test::RcloneOutput("rc --url http://127.0.0.1:" + std::to_string(port) + "/ core/version");
  EXPECT_EQ(answer.find("version"), std::string::npos) << answer;
  EXPECT_TRUE(daemon.Call("core/version", "{}").Ok());
}

TEST_F(RcloneDaemonOnWebDav, endsWithTheStationThatStartedIt) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t station = ::fork();
  if (station == 0) {
    ::close(fds[0]);
    RcloneDaemon daemon(server->DaemonOptions());
    pid_t pid = daemon.Start() ? daemon.Pid() : -1;
    [[maybe_unused]] ssize_t n = ::write(fds[1], &pid, sizeof pid);
    ::pause();
    ::_exit(0);
  }
  ::close(fds[1]);
  pid_t rcd = -1;
  ASSERT_EQ(::read(fds[0], &rcd, sizeof rcd), ssize_t(sizeof rcd));
  ::close(fds[0]);
  ASSERT_GT(rcd, 0);
  ::kill(station, SIGKILL);
  ::waitpid(station, nullptr, 0);
  // Killed without a chance to clean up, the station leaves no daemon behind.
  bool gone = false;
  for (int i = 0; i < 1000 && !gone; ++i) {
    const std::string stat = test::ReadFile("/proc/" + std::to_string(rcd) + "/stat");
    gone = stat.empty() || stat.find(") Z ") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace brisko
