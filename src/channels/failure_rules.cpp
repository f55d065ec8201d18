#include "channels/failure_rules.h"

namespace xmsg {

namespace {

// A sharing or lock conflict named as the reason is 70, whether it came
// with a refusal or with a device failure.
bool names_a_conflict(RefusalReason reason) {
  return reason == RefusalReason::SharingViolation || reason == RefusalReason::LockViolation;
}

}  // namespace

ErrorCode refusal_code(const Outcome& outcome) {
  return names_a_conflict(outcome.reason) ? ErrorCode::PermissionDenied
                                          : ErrorCode::PathFileAccessError;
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
  if (outcome.device_failed() && !names_a_conflict(outcome.reason)) {
    return device_failure_code(outcome.fault);
  }
  return refusal_code(outcome);
}

}  // namespace xmsg
