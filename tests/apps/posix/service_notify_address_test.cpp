// The forms of $NOTIFY_SOCKET that the host accepts: an absolute path, or "@" and a name in the
// abstract namespace, each as long as an AF_UNIX address can hold; anything else is refused with
// the reason.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "posix/TarvoServiceNotifyAddress.h"

namespace {

constexpr std::size_t kPathRoom = sizeof(sockaddr_un::sun_path);

TEST(ServiceNotifyAddress, AcceptsPathsAndAbstractNamesThatFitAndRefusesTheRest) {
  struct Case {
    const char* label;
    std::string name;
    bool accepted;
    std::string expectedPath;  // sun_path's first bytes, for an accepted name
  };
  const std::string longPath = "/" + std::string(kPathRoom - 2, 'p');  // and its zero: full
  const std::string longAbstract = "@" + std::string(kPathRoom - 1, 'a');
  const Case cases[] = {
      {"path", "/run/user/1000/systemd/notify", true,
       std::string("/run/user/1000/systemd/notify\0", 30)},
      {"abstract name", "@/org/example/notify", true, std::string("\0/org/example/notify", 20)},
      {"longest path", longPath, true, longPath + std::string(1, '\0')},
      {"longest abstract name", longAbstract, true, std::string(1, '\0') + longAbstract.substr(1)},
      {"path one too long", longPath + "p", false, ""},
      {"abstract name one too long", longAbstract + "a", false, ""},
      {"empty", "", false, ""},
      {"relative path", "run/notify", false, ""},
      {"@ alone", "@", false, ""},
      {"zero inside", std::string("/run/a\0b", 8), false, ""},
  };
  for (const Case& c : cases) {
    sockaddr_un address{};
    socklen_t length = 0;
    std::string error;
    const bool accepted = TarvoNotifyAddress(c.name, address, length, error);
    EXPECT_EQ(accepted, c.accepted) << c.label << ": " << error;
    if (!accepted) {
      EXPECT_NE(error.find("NOTIFY_SOCKET"), std::string::npos) << c.label << ": " << error;
      continue;
    }
    EXPECT_EQ(address.sun_family, AF_UNIX) << c.label;
    EXPECT_EQ(static_cast<std::size_t>(length),
              offsetof(sockaddr_un, sun_path) + c.expectedPath.size())
        << c.label;
    EXPECT_EQ(std::string(address.sun_path, c.expectedPath.size()), c.expectedPath) << c.label;
  }
}

}  // namespace
