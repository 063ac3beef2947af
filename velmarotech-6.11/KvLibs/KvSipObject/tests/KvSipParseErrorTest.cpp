/*
 * Checks that the SIP parse exceptions travel as handles to the base exception, so a catch clause
 * can't tell them apart and the held object's class has to.
 */
#include <string>

#include <gtest/gtest.h>

#include "KvSipParseError.h"
#include "KvSipParseKeepAliveException.h"

namespace {

// Returns an empty handle if nothing was thrown, which the tests rule out before they look inside.
KvHandle<KvException> caughtFrom(void (*raise)(const char*), const char* text) {
  try {
    raise(text);
  } catch (KvHandle<KvException>& exception) {
    return exception;
  }
  return {};
}

}  // namespace

TEST(KvSipParseErrorTest, ThrowsAParseErrorHandleWithTheText) {
  KvHandle<KvException> caught = caughtFrom(&KvSipParseError::sThrow, "Header token expected");
  ASSERT_FALSE(caught.isNil());
  EXPECT_NE(dynamic_cast<KvSipParseError*>(caught.get()), nullptr);
  EXPECT_EQ(dynamic_cast<KvSipParseKeepAliveException*>(caught.get()), nullptr);
  EXPECT_EQ(std::string(caught->getExceptionMessage()), "Header token expected");
}

TEST(KvSipParseErrorTest, KeepAliveIsToldApartByTheHeldClass) {
  KvHandle<KvException> caught = caughtFrom(&KvSipParseKeepAliveException::sThrow, "keep-alive");
  ASSERT_FALSE(caught.isNil());
  EXPECT_NE(dynamic_cast<KvSipParseKeepAliveException*>(caught.get()), nullptr);
  EXPECT_EQ(dynamic_cast<KvSipParseError*>(caught.get()), nullptr);
  // Without a text the message is a null pointer, so it can't be turned into a std::string
  // unchecked.
  EXPECT_EQ(KvSipParseError().getExceptionMessage(), nullptr);
}
