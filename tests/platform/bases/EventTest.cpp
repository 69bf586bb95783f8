/*
 * Checks an event object through its own calls and through a zero-timeout wait on its handle. Each
 * test builds a fresh event, drives it with Create, Set, Reset and Close, then compares the return
 * codes with what the wait reports. The order of polls matters: a successful poll consumes the
 * signal of an auto-reset event, while IsSet only looks.
 */
#include <Vantu/Event.h>

#include <Vantu/WaitForMultipleObjects.h>

#include <gtest/gtest.h>

namespace {

using Vantu::Event;
using Vantu::WaitObject0;
using Vantu::WaitTimeout;

// A look at the event through the wait, which is how its users see it.
unsigned long Poll(const Event& event) {
  // The wait takes an array of handles, so a local variable serves as an array of one. The last
  // argument, 0, makes an unsignalled event give WaitTimeout at once.
  void* handle = event.GetHandle();
  return Vantu::WaitForMultipleObjects(1, &handle, 0, 0);
}

TEST(EventTest, NotCreated_RefusesSetAndReset_AndCloseIsHarmless) {
  Event event;
  EXPECT_EQ(event.GetHandle(), nullptr);
  EXPECT_EQ(event.Set(), 0);
  EXPECT_EQ(event.Reset(), 0);
  EXPECT_EQ(event.IsSet(), 0);
  event.Close();
  event.Close();
  EXPECT_EQ(event.GetHandle(), nullptr);
}

TEST(EventTest, Close_IsHarmlessTwice_AndLeavesTheEventNotCreated) {
  Event event;
  // Created signalled, so the zero from IsSet below can only come from closing.
  ASSERT_EQ(event.Create(1, 1, nullptr), 1);
  event.Close();
  event.Close();
  EXPECT_EQ(event.GetHandle(), nullptr);
  EXPECT_EQ(event.Set(), 0);
  EXPECT_EQ(event.IsSet(), 0);
  // And it can be made again.
  ASSERT_EQ(event.Create(1, 0, nullptr), 1);
  EXPECT_NE(event.GetHandle(), nullptr);
}

TEST(EventTest, ManualReset_StaysSignalledThroughWaits_UntilReset) {
  Event event;
  ASSERT_EQ(event.Create(1, 0, nullptr), 1);
  EXPECT_EQ(event.IsSet(), 0);
  EXPECT_EQ(Poll(event), WaitTimeout);

  EXPECT_EQ(event.Set(), 1);
  EXPECT_EQ(event.Set(), 1);
  EXPECT_EQ(Poll(event), WaitObject0);
  EXPECT_EQ(Poll(event), WaitObject0);
  EXPECT_EQ(event.IsSet(), 1);

  EXPECT_EQ(event.Reset(), 1);
  EXPECT_EQ(event.IsSet(), 0);
  EXPECT_EQ(Poll(event), WaitTimeout);
}

TEST(EventTest, AutoReset_IsResetByTheOneWaitItReleases) {
  Event event;
  ASSERT_EQ(event.Create(0, 0, nullptr), 1);
  EXPECT_EQ(Poll(event), WaitTimeout);

  // Setting twice does not store two releases.
  event.Set();
  event.Set();
  EXPECT_EQ(event.IsSet(), 1);  // a look does not reset it
  EXPECT_EQ(Poll(event), WaitObject0);
  EXPECT_EQ(event.IsSet(), 0);
  EXPECT_EQ(Poll(event), WaitTimeout);

  // Reset withdraws a release that no wait has taken yet.
  event.Set();
  event.Reset();
  EXPECT_EQ(Poll(event), WaitTimeout);
}

TEST(EventTest, Create_HonoursTheInitialState) {
  struct Case {
    int manualReset;
    int initialState;
    unsigned long secondPoll;
  };
  const Case cases[] = {
      {1, 1, WaitObject0},  // stays signalled
      {0, 1, WaitTimeout},  // released once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manualReset);
    Event event;
    ASSERT_EQ(event.Create(c.manualReset, c.initialState, nullptr), 1);
    // Both cases start signalled, so only the second poll tells them apart: with manualReset 0
    // this one uses up the signal.
    EXPECT_EQ(Poll(event), WaitObject0);
    EXPECT_EQ(Poll(event), c.secondPoll);
  }
}

TEST(EventTest, Create_AgainReplacesTheEarlierEvent) {
  Event event;
  // Signalled and manual-reset, the opposite of its replacement in both settings, so a surviving
  // first event would fail the polls below.
  ASSERT_EQ(event.Create(1, 1, nullptr), 1);
  ASSERT_EQ(event.Create(0, 0, nullptr), 1);
  EXPECT_EQ(Poll(event), WaitTimeout);  // the new one, unsignalled
  event.Set();
  EXPECT_EQ(Poll(event), WaitObject0);
  EXPECT_EQ(Poll(event), WaitTimeout);  // and auto-reset
}

TEST(EventTest, Create_RefusesANamedEvent_AndKeepsTheEarlierOne) {
  Event event;
  ASSERT_EQ(event.Create(1, 1, nullptr), 1);
  void* const before = event.GetHandle();
  // Asks for an unsignalled event, so IsSet still giving 1 shows that the refusal left the state
  // alone too.
  EXPECT_EQ(event.Create(1, 0, L"Vantu.TestEvent"), 0);
  EXPECT_EQ(event.GetHandle(), before);
  EXPECT_EQ(event.IsSet(), 1);

  // An empty name is no name.
  EXPECT_EQ(event.Create(1, 0, L""), 1);
  EXPECT_EQ(event.IsSet(), 0);
}

}  // namespace
