/*
 * Turns a failed request's errno into an Outcome: a device fault, or a refusal that may carry a
 * reason. Device faults and a read-only medium are tested first, and only then does the kind of
 * request decide, so one number can have several meanings: ENOSPC is a denied access with
 * NoDirectoryEntry on a create, but Refusal::Other on a write. An open may also need facts beyond
 * the number, which outcome_of_open weighs before it falls back on outcome_of.
 */
#include "platform/errno_mapping.h"

#include <cerrno>
#include <cstring>

namespace xmsg::linux_errno {
namespace {

// Failures below the file system: they are raised at once whatever the request.
DeviceFault device_fault_of(int error) {
  switch (error) {
    case EIO:
      return DeviceFault::Other;
    case ENXIO:
    case ENODEV:
      return DeviceFault::UnknownUnit;
    case ENOMEDIUM:
      return DeviceFault::DriveNotReady;
    case EMEDIUMTYPE:
      return DeviceFault::UnknownMedium;
    default:
      return DeviceFault::None;
  }
}

Outcome open_outcome(int error) {
  switch (error) {
    case ENOENT:
      return Outcome::refused(Refusal::FileNotFound);
    case ENOTDIR:
      return Outcome::refused(Refusal::PathNotFound);
    case EACCES:
    case EPERM:
    case EISDIR:
      return Outcome::refused(Refusal::AccessDenied);
    case ETXTBSY:
      return Outcome::refused(Refusal::AccessDenied, RefusalReason::SharingViolation);
    case EAGAIN:
      return Outcome::refused(Refusal::AccessDenied, RefusalReason::LockViolation);
    default:
      return Outcome::refused(Refusal::Other);
  }
}

Outcome create_outcome(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return Outcome::refused(Refusal::AccessDenied, RefusalReason::Protection);
    case ENOSPC:
    case EDQUOT:
      return Outcome::refused(Refusal::AccessDenied, RefusalReason::NoDirectoryEntry);
    case ENOENT:
      return Outcome::refused(Refusal::FileNotFound);
    default:
      return Outcome::refused(Refusal::Other);
  }
}

Outcome transfer_outcome(int error) {
  switch (error) {
    case EAGAIN:
      return Outcome::refused(Refusal::AccessDenied, RefusalReason::LockViolation);
    case EACCES:
    case EPERM:
    case EISDIR:
      return Outcome::refused(Refusal::AccessDenied);
    default:
      return Outcome::refused(Refusal::Other);
  }
}

}  // namespace

Outcome outcome_of(Request request, int error) {
  // ENXIO and ENODEV end here as UnknownUnit, so the tables for single requests never see them.
  if (const DeviceFault fault = device_fault_of(error); fault != DeviceFault::None) {
    return Outcome::device(fault);
  }
  // Only a request that writes can meet a read-only medium: opening for
  // write access, creating, writing and cutting.
  if (error == EROFS) return Outcome::device(DeviceFault::WriteProtected);
  switch (request) {
    case Request::Open:
      return open_outcome(error);
    case Request::Create:
      return create_outcome(error);
    case Request::Console:
      return Outcome::refused(Refusal::Other);  // not looked at
    // Seek, Read, Write, Cut and Close share one table.
    default:
      return transfer_outcome(error);
  }
}

bool asks_directory_look(int error) {
  return error == ENOENT;
}

bool asks_fifo_look(int error) {
  return error == ENXIO;
}

Outcome outcome_of_open(int error, const OpenLooks& looks) {
  // Both looks must come before outcome_of, which would make ENOENT a FileNotFound and ENXIO an
  // UnknownUnit fault. The number is tested again, so a look that does not belong to it changes
  // nothing.
  if (looks.directory_gone && error == ENOENT) return Outcome::refused(Refusal::PathNotFound);
  if (looks.fifo && error == ENXIO) return Outcome::refused(Refusal::AccessDenied);
  return outcome_of(Request::Open, error);
}

bool means_no_room(int error) {
  // EFBIG arrives as an errno at the file-size limit because SIGXFSZ is ignored or blocked.
  return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

std::string_view reason_of(int error) {
  if (error == 0) return {};
  // The view points at the C library's own text, which a later strerror call may overwrite, so it
  // must be copied before then.
  return std::strerror(error);
}

}  // namespace xmsg::linux_errno
