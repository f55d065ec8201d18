#include "channels/failure_rules.h"

namespace xmsg {

ErrorCode refusal_code(const Outcome& outcome) {
  switch (outcome.reason) {
    case RefusalReason::SharingViolation:
    case RefusalReason::LockViolation:
      return ErrorCode::PermissionDenied;
    default:
      return ErrorCode::PathFileAccessError;
  }
}

ErrorCode device_failure_code(DeviceFault fault) {
  switch (fault) {
    case DeviceFault::WriteProtected:
      return ErrorCode::PermissionDenied;
    case DeviceFault::UnknownUnit:
      return ErrorCode::DeviceUnavailable;
    case DeviceFault::DriveNotReady:
      return ErrorCode::DiskNotReady;
    case DeviceFault::UnknownMedium:
      return ErrorCode::DiskMediaError;
    case DeviceFault::None:
    case DeviceFault::Other:
      break;
  }
  return ErrorCode::DeviceIoError;
}

ErrorCode failure_code(const Outcome& outcome) {
  if (outcome.fault != DeviceFault::None) {
    // A device failure that names a sharing or lock conflict is one.
    if (outcome.reason == RefusalReason::SharingViolation ||
        outcome.reason == RefusalReason::LockViolation) {
      return ErrorCode::PermissionDenied;
    }
    return device_failure_code(outcome.fault);
  }
  return refusal_code(outcome);
}

}  // namespace xmsg
