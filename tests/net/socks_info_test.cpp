// SOCKS settings: their defaults and copies, and how a socket I/O handler
// keeps them: its own, linked ones (watched in both directions) and copied
// ones.
#include "net/socks_info.h"

#include <gtest/gtest.h>

#include <memory>

#include "net/io_handler.h"
#include "net/tcp_client.h"
#include "platform/integer_conversion.h"

namespace {

using net::TIdIOHandlerSocket;
using net::TIdSocksInfo;

// Gives each of the six settings a value that differs from its default, including port 1081
// against the default 1080, so ExpectFilled can tell a full copy from a partial or untouched one.
void Fill(TIdSocksInfo& info) {
  info.Authentication = net::saUsernamePassword;
  info.Host = "proxy";
  info.Password = "secret";
  info.Port = 1081;
  info.Username = "anna";
  info.Version = net::svSocks5;
}

// Checks all six values that Fill sets. Later tests use it to show that every setting arrived
// through a copy or a link.
void ExpectFilled(const TIdSocksInfo& info) {
  EXPECT_EQ(info.Authentication, net::saUsernamePassword);
  EXPECT_EQ(info.Host, "proxy");
  EXPECT_EQ(info.Password, "secret");
  EXPECT_EQ(info.Port, 1081);
  EXPECT_EQ(info.Username, "anna");
  EXPECT_EQ(info.Version, net::svSocks5);
}

// The values a newly made TIdSocksInfo holds. Later tests expect them whenever a handler falls
// back to fresh settings of its own.
void ExpectDefault(const TIdSocksInfo& info) {
  EXPECT_EQ(info.Authentication, net::saNoAuthentication);
  EXPECT_EQ(info.Host, "");
  EXPECT_EQ(info.Password, "");
  EXPECT_EQ(info.Port, 1080);
  EXPECT_EQ(info.Username, "");
  EXPECT_EQ(info.Version, net::svNoSocks);
}

TEST(SocksInfoSettings, StartAsNoProxy) {
  TIdSocksInfo info;
  ExpectDefault(info);
  EXPECT_EQ(info.IOHandler(), nullptr);
  EXPECT_EQ(info.Owner(), nullptr);
}

// The target takes the six values, but its IOHandler stays null: which handler uses a settings
// object is never copied.
TEST(SocksInfoSettings, CopyTakesTheSixSettingsButNotTheHandler) {
  TIdIOHandlerSocket handler;
  TIdSocksInfo source;
  Fill(source);
  source.SetIOHandler(&handler);
  TIdSocksInfo target;
  target.CopyValuesFrom(source);
  ExpectFilled(target);
  EXPECT_EQ(target.IOHandler(), nullptr);

  // The same through the component base.
  TIdSocksInfo again;
  // Going through the base-class reference checks that this overload reaches the same six-value
  // copy.
  again.CopyValuesFrom(static_cast<const net::TIdBaseComponent&>(source));
  ExpectFilled(again);
}

// Copying from an unrelated component raises EConvertError naming both classes. The target keeps
// all its earlier values.
TEST(SocksInfoSettings, CopyFromAnotherKindOfComponentIsTheAssignmentError) {
  TIdSocksInfo info;
  Fill(info);
  net::TIdTCPClient client;
  try {
    info.CopyValuesFrom(client);
    FAIL() << "no error";
  } catch (const platform::EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TIdTCPClient to a TIdSocksInfo");
  }
  ExpectFilled(info);
}

// A settings object that points at a handler is told when that handler is destroyed, and its
// pointer drops to null.
TEST(SocksInfoSettings, ForgetAHandlerThatIsDestroyed) {
  TIdSocksInfo info;
  {
    TIdIOHandlerSocket handler;
    info.SetIOHandler(&handler);
    EXPECT_EQ(info.IOHandler(), &handler);
  }
  EXPECT_EQ(info.IOHandler(), nullptr);
  // A handler replaced earlier is no longer watched.
  auto first = std::make_unique<TIdIOHandlerSocket>();
  TIdIOHandlerSocket second;
  info.SetIOHandler(first.get());
  info.SetIOHandler(&second);
  // Destroying the first handler after the second replaced it must not clear the pointer to the
  // second.
  first.reset();
  EXPECT_EQ(info.IOHandler(), &second);
}

// SocksInfo() makes the handler's own settings on first use. The handler is both their owner and
// their user, and later calls return the same object.
TEST(SocksHandlerSettings, ReadingGivesOwnDefaultSettings) {
  TIdIOHandlerSocket handler;
  TIdSocksInfo& info = handler.SocksInfo();
  ExpectDefault(info);
  EXPECT_EQ(info.Owner(), &handler);
  EXPECT_EQ(info.IOHandler(), &handler);
  EXPECT_EQ(&handler.SocksInfo(), &info);
}

// Settings that have an owner are shared, not copied. The handler then reads the object itself, so
// a later change to it shows through the handler.
TEST(SocksHandlerSettings, SettingsWithAnOwnerAreLinked) {
  net::TIdComponent owner;
  TIdSocksInfo shared(&owner);
  TIdIOHandlerSocket handler;
  handler.SocksInfo().Port = 9;  // own settings, replaced by the link
  handler.SetSocksInfo(&shared);
  EXPECT_EQ(&handler.SocksInfo(), &shared);
  EXPECT_EQ(shared.IOHandler(), &handler);
  shared.Version = net::svSocks4;
  EXPECT_EQ(handler.SocksInfo().Version, net::svSocks4);
}

// Settings without an owner are copied into the handler's own object. The loose object is not
// linked, and its later changes stay out of the handler.
TEST(SocksHandlerSettings, SettingsWithoutAnOwnerAreCopied) {
  TIdSocksInfo loose;
  Fill(loose);
  TIdIOHandlerSocket handler;
  handler.SetSocksInfo(&loose);
  TIdSocksInfo& in_use = handler.SocksInfo();
  EXPECT_NE(&in_use, &loose);
  ExpectFilled(in_use);
  EXPECT_EQ(in_use.IOHandler(), &handler);
  EXPECT_EQ(loose.IOHandler(), nullptr);
  loose.Host = "elsewhere";
  EXPECT_EQ(handler.SocksInfo().Host, "proxy");
}

// Moving from linked to ownerless settings copies the new values and unlinks the shared object.
// The shared object's values are left as they were.
TEST(SocksHandlerSettings, CopyingEndsALinkWithoutTouchingTheLinkedSettings) {
  net::TIdComponent owner;
  TIdSocksInfo shared(&owner);
  shared.Host = "shared";
  TIdSocksInfo loose;
  Fill(loose);
  TIdIOHandlerSocket handler;
  handler.SetSocksInfo(&shared);
  handler.SetSocksInfo(&loose);
  EXPECT_EQ(shared.Host, "shared");
  EXPECT_EQ(shared.IOHandler(), nullptr);
  ExpectFilled(handler.SocksInfo());
}

// A null argument drops any link and resets to defaults. That holds even when the handler already
// used its own settings.
TEST(SocksHandlerSettings, NoneDropsTheLinkAndGivesFreshDefaults) {
  net::TIdComponent owner;
  TIdSocksInfo shared(&owner);
  Fill(shared);
  TIdIOHandlerSocket handler;
  handler.SetSocksInfo(&shared);
  handler.SetSocksInfo(nullptr);
  EXPECT_NE(&handler.SocksInfo(), &shared);
  ExpectDefault(handler.SocksInfo());
  EXPECT_EQ(shared.IOHandler(), nullptr);

  handler.SocksInfo().Host = "own";
  handler.SetSocksInfo(nullptr);
  EXPECT_EQ(handler.SocksInfo().Host, "");
}

// Passing the settings already in use keeps their values, whether they are the handler's own or
// linked ones.
TEST(SocksHandlerSettings, AssigningTheSettingsInUseKeepsThem) {
  TIdIOHandlerSocket handler;
  handler.SocksInfo().Host = "own";
  handler.SetSocksInfo(&handler.SocksInfo());
  EXPECT_EQ(handler.SocksInfo().Host, "own");

  net::TIdComponent owner;
  TIdSocksInfo shared(&owner);
  handler.SetSocksInfo(&shared);
  handler.SetSocksInfo(&shared);
  EXPECT_EQ(&handler.SocksInfo(), &shared);
}

// When linked settings are destroyed, the handler falls back to fresh defaults owned by and linked
// to itself.
TEST(SocksHandlerSettings, LinkedSettingsDestroyedElsewhereLeaveDefaults) {
  net::TIdComponent owner;
  auto shared = std::make_unique<TIdSocksInfo>(&owner);
  Fill(*shared);
  TIdIOHandlerSocket handler;
  handler.SetSocksInfo(shared.get());
  shared.reset();
  ExpectDefault(handler.SocksInfo());
  EXPECT_EQ(handler.SocksInfo().IOHandler(), &handler);
}

// The handler's own settings have the handler as owner. So the second handler links to the first
// handler's object rather than copying it.
TEST(SocksHandlerSettings, ADestroyedHandlerLeavesNoPointerBehind) {
  net::TIdComponent owner;
  TIdSocksInfo shared(&owner);
  {
    TIdIOHandlerSocket handler;
    handler.SetSocksInfo(&shared);
  }
  EXPECT_EQ(shared.IOHandler(), nullptr);

  // Another handler's own settings, linked: either may go first.
  auto first = std::make_unique<TIdIOHandlerSocket>();
  auto second = std::make_unique<TIdIOHandlerSocket>();
  first->SocksInfo().Host = "first";
  second->SetSocksInfo(&first->SocksInfo());
  EXPECT_EQ(second->SocksInfo().Host, "first");
  // Destroying the owner of the linked settings leaves the second handler on fresh defaults.
  first.reset();
  ExpectDefault(second->SocksInfo());

  first = std::make_unique<TIdIOHandlerSocket>();
  second = std::make_unique<TIdIOHandlerSocket>();
  second->SetSocksInfo(&first->SocksInfo());
  // The link made the second handler the user of the first handler's settings. Destroying it
  // clears that pointer rather than restoring the first handler.
  second.reset();
  EXPECT_EQ(first->SocksInfo().IOHandler(), nullptr);
}

// A new link unlinks the earlier settings, so destroying them afterwards cannot disturb the
// handler.
TEST(SocksHandlerSettings, ALaterLinkReleasesTheEarlierOne) {
  net::TIdComponent owner;
  auto earlier = std::make_unique<TIdSocksInfo>(&owner);
  TIdSocksInfo later(&owner);
  later.Host = "later";
  TIdIOHandlerSocket handler;
  handler.SetSocksInfo(earlier.get());
  handler.SetSocksInfo(&later);
  EXPECT_EQ(earlier->IOHandler(), nullptr);
  earlier.reset();
  EXPECT_EQ(&handler.SocksInfo(), &later);
}

}  // namespace
