/*
 * Turns the platform's answers into words for test messages. The stream operator builds one line
 * from an outcome's device fault, refusal and reason, and takes the words for each from the
 * name_of overload of that type. Nothing here keeps state, and the names are string literals, so a
 * returned pointer stays valid for the whole run.
 */
#include "outcome_printing.h"

#include <ostream>

namespace xmsg {

const char* name_of(Refusal refusal) {
  switch (refusal) {
    case Refusal::None:
      return "none";
    case Refusal::FileNotFound:
      return "file not found";
    case Refusal::PathNotFound:
      return "path not found";
    case Refusal::AccessDenied:
      return "access denied";
    case Refusal::Other:
      return "other refusal";
  }
  // Reached by a value that no case names, such as a cast integer, so the function returns a
  // printable string even then.
  return "?";
}

const char* name_of(RefusalReason reason) {
  switch (reason) {
    case RefusalReason::None:
      return "no reason";
    case RefusalReason::SharingViolation:
      return "sharing violation";
    case RefusalReason::LockViolation:
      return "lock violation";
    case RefusalReason::NoDirectoryEntry:
      return "no directory entry";
    case RefusalReason::Protection:
      return "protection";
  }
  return "?";
}

const char* name_of(DeviceFault fault) {
  switch (fault) {
    case DeviceFault::None:
      return "none";
    case DeviceFault::WriteProtected:
      return "write-protected";
    case DeviceFault::UnknownUnit:
      return "unknown unit";
    case DeviceFault::DriveNotReady:
      return "drive not ready";
    case DeviceFault::UnknownMedium:
      return "unknown medium";
    case DeviceFault::Other:
      return "other device failure";
  }
  return "?";
}

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  if (outcome.ok()) return out << "granted";
  if (outcome.device_failed()) out << "device: " << name_of(outcome.fault);
  if (outcome.refusal != Refusal::None) out << "refused: " << name_of(outcome.refusal);
  // A refusal AccessDenied with reason SharingViolation and no device failure prints "refused:
  // access denied (sharing violation)".
  if (outcome.reason != RefusalReason::None) out << " (" << name_of(outcome.reason) << ")";
  return out;
}

}  // namespace xmsg
