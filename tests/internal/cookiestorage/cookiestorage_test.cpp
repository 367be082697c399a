/*
 * Checks how a server's cookies are kept on disk between runs. A Store made for a server URL reads
 * its file into a jar, the test changes that jar as a response would, and the same Store writes it
 * back. The read has to come before the save, since the save compares the jar with what was read
 * and skips the write when nothing changed. Later runs are played by new Stores for the same URL,
 * which share only the file with the earlier ones.
 */
#include "internal/cookiestorage/cookiestorage.h"

#include <gtest/gtest.h>

#include "tests/internal/envutil/home_fixture.h"

namespace kivo::cookiestorage {
namespace {

TEST(CookieFileName, HostAndPort) {
  struct Case {
    std::string server, want;
  } cases[] = {
      {"https://myhost", ".cookiestore-myhost"},
      {"https://myhost:4242/vp", ".cookiestore-myhost_4242"},
      {"https://[::1]:8443", ".cookiestore-::1_8443"},
      // no scheme: "myhost" becomes the scheme and nothing is left of the host
      {"myhost:9076", ".cookiestore-"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CookieFileName(CreateStore(c.server).cookie_url()), c.want) << c.server;
}

class CookieStoreTest : public testing::HomeTest {
 protected:
  // The base fixture is set up first; log capture is what lets Logged return the warnings of a
  // save, which reports no status itself.
  void SetUp() override {
    HomeTest::SetUp();
    CaptureLog();
  }
  static std::vector<std::string> Pairs(const std::vector<cookies::Cookie>& list) {
    std::vector<std::string> out;
    // The mark keeps a quoted value distinct, so q="a b" gives "q=a b (quoted)" and losing the
    // quotes on disk fails the comparison.
    for (const auto& c : list) out.push_back(c.name + "=" + c.value + (c.quoted ? " (quoted)" : ""));
    return out;
  }
  const std::string server_ = "https://myhost:4242/vp/";
  // Follows from server_: host and port joined by an underscore, with the path /vp/ left out.
  const std::string file_ = ".cookiestore/.cookiestore-myhost_4242";
};

TEST_F(CookieStoreTest, NoFileIsAnEmptyJarAndAnUnchangedSaveWritesNothing) {
  Store store = CreateStore(server_);
  auto jar = store.ReadCookieJarFromDisk();
  ASSERT_TRUE(jar);
  EXPECT_TRUE((*jar)->Cookies(store.cookie_url()).empty());
  store.SaveCookieJarToDisk(**jar);
  // Not even the folder is made when there is nothing to save.
  EXPECT_FALSE(FileExists(".cookiestore"));
}

TEST_F(CookieStoreTest, RoundTripKeepsNamesValuesQuotesAndOrder) {
  Store first = CreateStore(server_);
  auto jar = first.ReadCookieJarFromDisk();
  ASSERT_TRUE(jar);
  (*jar)->SetCookies(
      first.cookie_url(),
      std::vector<std::string>{"X-Kivo-Session=abc; Path=/; Secure; HttpOnly", "q=\"a b\"; Path=/"});
  first.SaveCookieJarToDisk(**jar);
  EXPECT_EQ(Mode(PathOf(".cookiestore")), 0700u);
  EXPECT_EQ(Mode(PathOf(file_)), 0600u);

  Store second = CreateStore(server_);
  auto again = second.ReadCookieJarFromDisk();
  ASSERT_TRUE(again);
  EXPECT_EQ(Pairs(second.Cookies()), (std::vector<std::string>{"X-Kivo-Session=abc", "q=a b (quoted)"}));
  EXPECT_EQ(Pairs((*again)->Cookies(second.cookie_url())), Pairs(second.Cookies()));
  // Saving what was read writes nothing: the file keeps its bytes and its time.
  std::string before = ReadFile(file_);
  // With the file gone, any write by the next save would bring it back and be noticed.
  std::remove(PathOf(file_).c_str());
  second.SaveCookieJarToDisk(**again);
  EXPECT_FALSE(FileExists(file_));
  Write(file_, before);
}

TEST_F(CookieStoreTest, ANewValueFromTheServerReplacesTheStoredOne) {
  Store first = CreateStore(server_);
  auto jar = first.ReadCookieJarFromDisk();
  (*jar)->SetCookies(first.cookie_url(), std::vector<std::string>{"X-Kivo-Session=old; Path=/vp"});
  first.SaveCookieJarToDisk(**jar);

  Store second = CreateStore(server_);
  auto again = second.ReadCookieJarFromDisk();
  ASSERT_TRUE(again);
  // The stored cookie came back with the default path; the server's new one has its own path,
  // so the jar holds both and the save keeps only the new value.
  (*again)->SetCookies(second.cookie_url(), std::vector<std::string>{"X-Kivo-Session=new; Path=/"});
  // Both cookies carry the same name and differ only in path, so the jar does not replace one with
  // the other.
  ASSERT_EQ((*again)->Cookies(second.cookie_url()).size(), 2u);
  second.SaveCookieJarToDisk(**again);
  Store third = CreateStore(server_);
  ASSERT_TRUE(third.ReadCookieJarFromDisk());
  EXPECT_EQ(Pairs(third.Cookies()), (std::vector<std::string>{"X-Kivo-Session=new"}));
}

TEST_F(CookieStoreTest, UndecodableFileIsAnError) {
  Write(file_, "not cookies");
  Store store = CreateStore(server_);
  auto jar = store.ReadCookieJarFromDisk();
  ASSERT_FALSE(jar);
  EXPECT_NE(jar.error().message().find(file_), std::string::npos) << jar.error().message();
  // A failed read leaves no partly read cookies in the store.
  EXPECT_TRUE(store.Cookies().empty());
}

TEST_F(CookieStoreTest, FailedSaveIsOnlyAWarning) {
  Write("placeholder", "");
  // A file where the folder should be makes the save fail.
  Write(".cookiestore", "not a folder");
  Store store = CreateStore(server_);
  // This jar was not read from the store, so a=1 counts as a change and the save does try to
  // write.
  cookies::Jar jar;
  jar.SetCookies(store.cookie_url(), std::vector<std::string>{"a=1"});
  store.SaveCookieJarToDisk(jar);
  auto warnings = Logged(envutil::logging::kWarn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with(
      "Could not save lastReadCookies, could not create .kivo folder in home directory: "))
      << warnings[0];
}

}  // namespace
}  // namespace kivo::cookiestorage
