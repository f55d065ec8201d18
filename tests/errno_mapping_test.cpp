/*
 * Checks how a Linux error number turns into an Outcome, which depends on the request that failed
 * as well as on the number. The first test runs a table of request and number pairs through
 * outcome_of. The second gives outcome_of_open the results of extra looks at the file system, and
 * checks which numbers ask for such a look. The last checks the group of numbers that mean no room
 * is left. Nothing is shared between the tests, and no file is touched: the numbers are passed in
 * directly.
 */
#include "platform/errno_mapping.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "outcome_printing.h"

namespace xmsg::testing {
namespace {

using linux_errno::outcome_of;
using linux_errno::Request;

// One table row: the request that failed, the errno value it met, and the Outcome that must
// compare equal.
struct ErrnoCase {
  Request request;
  int error;
  Outcome expected;
};

// The translation of Linux error numbers into the terms the channel rules use.
TEST(ErrnoMapping, EachRequestAnswersAsLinuxSays) {
  // Shortens the commonest answer. The reason matters: EACCES gives a bare denied() on Open but
  // Protection on Create, so the same number needs a row for each request.
  const auto denied = [](RefusalReason why = RefusalReason::None) {
    return Outcome::refused(Refusal::AccessDenied, why);
  };
  const ErrnoCase cases[] = {
      // Opening an existing file.
      {Request::Open, ENOENT, Outcome::refused(Refusal::FileNotFound)},
      {Request::Open, ENOTDIR, Outcome::refused(Refusal::PathNotFound)},
      {Request::Open, EACCES, denied()},
      {Request::Open, EPERM, denied()},
      {Request::Open, EROFS, Outcome::device(DeviceFault::WriteProtected)},
      {Request::Open, EISDIR, denied()},
      {Request::Open, ETXTBSY, denied(RefusalReason::SharingViolation)},
      {Request::Open, EAGAIN, denied(RefusalReason::LockViolation)},
      {Request::Open, EMFILE, Outcome::refused(Refusal::Other)},
      {Request::Open, ENFILE, Outcome::refused(Refusal::Other)},
      {Request::Open, EIO, Outcome::device(DeviceFault::Other)},
      // Creating an empty file.
      {Request::Create, EACCES, denied(RefusalReason::Protection)},
      {Request::Create, EROFS, Outcome::device(DeviceFault::WriteProtected)},
      {Request::Create, ENOSPC, denied(RefusalReason::NoDirectoryEntry)},
      {Request::Create, EDQUOT, denied(RefusalReason::NoDirectoryEntry)},
      {Request::Create, ENOENT, Outcome::refused(Refusal::FileNotFound)},
      {Request::Create, EMFILE, Outcome::refused(Refusal::Other)},
      // Moving bytes: a read-only medium is a device failure when writing.
      {Request::Write, EROFS, Outcome::device(DeviceFault::WriteProtected)},
      {Request::Cut, EROFS, Outcome::device(DeviceFault::WriteProtected)},
      {Request::Write, EAGAIN, denied(RefusalReason::LockViolation)},
      {Request::Read, EISDIR, denied()},
      {Request::Seek, EINVAL, Outcome::refused(Refusal::Other)},
      {Request::Seek, EOVERFLOW, Outcome::refused(Refusal::Other)},
      {Request::Close, EBADF, Outcome::refused(Refusal::Other)},
      // The console: only a failing device is noticed.
      {Request::Console, EIO, Outcome::device(DeviceFault::Other)},
      {Request::Console, ENOSPC, Outcome::refused(Refusal::Other)},
      {Request::Console, EPIPE, Outcome::refused(Refusal::Other)},
      {Request::Console, EBADF, Outcome::refused(Refusal::Other)},
      // Below the file system, whatever the request.
      {Request::Read, EIO, Outcome::device(DeviceFault::Other)},
      {Request::Write, ENXIO, Outcome::device(DeviceFault::UnknownUnit)},
      {Request::Close, ENODEV, Outcome::device(DeviceFault::UnknownUnit)},
      {Request::Read, ENOMEDIUM, Outcome::device(DeviceFault::DriveNotReady)},
      {Request::Open, EMEDIUMTYPE, Outcome::device(DeviceFault::UnknownMedium)},
  };
  // Every row fails at the same source line, so the message carries the request and the number to
  // tell them apart. EXPECT lets the remaining rows run.
  for (const ErrnoCase& c : cases) {
    EXPECT_EQ(outcome_of(c.request, c.error), c.expected)
        << "request " << static_cast<int>(c.request) << ", errno " << c.error;
  }
}

// What a look at the file system adds to a failed open, and only where the
// number asks for it.
TEST(ErrnoMapping, AnOpenAnswersByTheLooksItAskedFor) {
  // A row with the looks that were made; a look left out of the braces keeps its default.
  struct Case {
    int error;
    linux_errno::OpenLooks looks;
    Outcome expected;
  };
  // The rows come in pairs: ENOENT is PathNotFound when the directory is gone and FileNotFound
  // otherwise. The last row sets both looks for EACCES, whose answer must not change.
  const Case cases[] = {
      {ENOENT, {.directory_gone = true}, Outcome::refused(Refusal::PathNotFound)},
      {ENOENT, {}, Outcome::refused(Refusal::FileNotFound)},
      {ENXIO, {.fifo = true}, Outcome::refused(Refusal::AccessDenied)},
      {ENXIO, {}, Outcome::device(DeviceFault::UnknownUnit)},
      {EACCES, {.directory_gone = true, .fifo = true}, Outcome::refused(Refusal::AccessDenied)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(linux_errno::outcome_of_open(c.error, c.looks), c.expected) << "errno " << c.error;
  }
  EXPECT_TRUE(linux_errno::asks_directory_look(ENOENT));
  EXPECT_TRUE(linux_errno::asks_fifo_look(ENXIO));
  // These numbers need no look, so neither question may be answered with yes.
  for (int error : {EACCES, ENOTDIR, EIO}) {
    EXPECT_FALSE(linux_errno::asks_directory_look(error) || linux_errno::asks_fifo_look(error));
  }
}

// EROFS also stops a write, but it must stay out of this group: the first table maps it to a
// write-protected device instead.
TEST(ErrnoMapping, NoRoomIsAShortWrite) {
  for (int error : {ENOSPC, EDQUOT, EFBIG}) EXPECT_TRUE(linux_errno::means_no_room(error));
  for (int error : {EIO, EROFS, EBADF}) EXPECT_FALSE(linux_errno::means_no_room(error));
}

}  // namespace
}  // namespace xmsg::testing
