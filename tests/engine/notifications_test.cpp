/*
 * Checks which messages a registered receiver gets for status and progress posts, and what text
 * stays behind in the buffers those messages point to. Each test registers a RecordingReceiver
 * through ScopedViewReceiver, posts, then compares the recorded messages with the buffers. The
 * receiver is declared before its registration, so it is destroyed after it. The buffers can be
 * read without a receiver, so each test posts its own text before reading one.
 */
#include "engine/notifications.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "tests/engine/transfer_test_support.h"

namespace fennwick {
namespace {

using testing::RecordingReceiver;
using testing::ScopedViewReceiver;

intptr_t Address(const char* text) { return reinterpret_cast<intptr_t>(text); }

TEST(Notifications, NothingIsPostedOrChangedBeforeAReceiverIsRegistered) {
    RecordingReceiver receiver;
    {
        ScopedViewReceiver registered(receiver);
        PostStatus(2, "first");
        PostProgress(7);
    }
    // Unregistered again: posting does nothing and the buffers keep their texts.
    PostStatus(2, "second");
    PostStatusFormat(2, "%s", "third");
    PostProgress(55);
    // PostStatus gives one message and PostProgress two (value, then text), so 1 + 2 = 3; the
    // later posts add none.
    EXPECT_EQ(receiver.Messages().size(), 3u);
    EXPECT_STREQ(StatusBuffer(2), "first");
    EXPECT_STREQ(ProgressTextBuffer(0), "7/100");
}

TEST(Notifications, ProgressPostsTheValueThenItsText) {
    RecordingReceiver receiver;
    ScopedViewReceiver registered(receiver);
    PostProgress(98);
    auto messages = receiver.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].message, 0x0500u);
    EXPECT_EQ(messages[0].wParam, 0u);
    EXPECT_EQ(messages[0].lParam, 98);
    EXPECT_EQ(messages[1].message, 0x0700u);
    EXPECT_EQ(messages[1].wParam, 0u);
    // The text message carries the buffer's own address as an integer, hence the cast in Address.
    EXPECT_EQ(messages[1].lParam, Address(ProgressTextBuffer(0)));
    EXPECT_EQ(messages[1].text, "98/100");
}

TEST(Notifications, StatusGoesIntoTheChannelsBuffer) {
    RecordingReceiver receiver;
    ScopedViewReceiver registered(receiver);
    PostStatusFormat(0, "Downloading %s......", "loader");
    PostStatus(15, "Recover Setting......");
    // Channels 16 and -1 lie just outside 0..15, so four posts give only two messages.
    PostStatus(16, "no such channel");
    PostStatus(-1, "no such channel");
    auto messages = receiver.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].message, 0x0600u);
    EXPECT_EQ(messages[0].wParam, 0u);
    EXPECT_EQ(messages[0].lParam, Address(StatusBuffer(0)));
    EXPECT_EQ(messages[0].text, "Downloading loader......");
    EXPECT_STREQ(StatusBuffer(0), "Downloading loader......");
    EXPECT_EQ(messages[1].wParam, 15u);
    EXPECT_EQ(messages[1].text, "Recover Setting......");
    EXPECT_NE(StatusBuffer(0), StatusBuffer(15));
}

TEST(Notifications, LongTextsAreCutToTheBuffer) {
    RecordingReceiver receiver;
    ScopedViewReceiver registered(receiver);
    // The lengths sit at, just past and far past the limit of 1023 characters. In the format case,
    // 1023 letters plus "!" make 1024, so the "!" is the character cut off.
    const std::string sizes[] = {std::string(1023, 'a'), std::string(1024, 'b'), std::string(5000, 'c')};
    for (const auto& text : sizes) {
        PostStatus(1, text.c_str());
        EXPECT_EQ(std::strlen(StatusBuffer(1)), std::min<size_t>(text.size(), 1023));
        EXPECT_EQ(std::string(StatusBuffer(1)), text.substr(0, 1023));
        PostStatusFormat(1, "%s!", text.c_str());
        EXPECT_EQ(std::string(StatusBuffer(1)), (text + "!").substr(0, 1023));
    }
    // A shorter text after a long one leaves nothing of the long one behind the terminator.
    PostStatus(1, "ok");
    EXPECT_STREQ(StatusBuffer(1), "ok");
    // "ok" ends with its terminator at index 2. Index 3 is the first byte behind it, and 1022 is
    // the last one that held a 'c' before.
    EXPECT_EQ(StatusBuffer(1)[3], '\0');
    EXPECT_EQ(StatusBuffer(1)[1022], '\0');
}

TEST(Notifications, ReceiverRegisteredOnOneThreadIsUsedFromAnother) {
    RecordingReceiver receiver;
    ScopedViewReceiver registered(receiver);
    std::thread worker([] {
        for (int value = 5; value <= 94; ++value) PostProgress(value);
    });
    // Joining first makes sure all 90 posts (5 to 94) are done before they are counted.
    worker.join();
    auto values = receiver.ProgressValues();
    ASSERT_EQ(values.size(), 90u);
    EXPECT_EQ(values.front(), 5);
    EXPECT_EQ(values.back(), 94);
    EXPECT_EQ(receiver.Messages().back().text, "94/100");
}

}  // namespace
}  // namespace fennwick
