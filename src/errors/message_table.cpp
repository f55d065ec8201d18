/*
 * Finds the text for an error code by walking a constant table from the top. A code with no entry,
 * such as None, gets the text of UnprintableError through a second lookup. The texts are views of
 * string literals, so they stay valid for the whole run and a lookup allocates nothing.
 */
#include "errors/message_table.h"

#include <array>
#include <utility>

namespace xmsg {
namespace {

using Entry = std::pair<ErrorCode, std::string_view>;

// A new text may have at most 52 bytes: the fixed parts of error_report take 44 of ReportLine's
// 96, and append drops what does not fit.
constexpr std::array kMessages{
    Entry{ErrorCode::OutOfMemory, "Out of memory"},
    Entry{ErrorCode::DeviceTimeout, "Device timeout"},
    Entry{ErrorCode::DeviceFault, "Device fault"},
    Entry{ErrorCode::OutOfPaper, "Out of paper"},
    Entry{ErrorCode::BadFileNameOrNumber, "Bad file name or number"},
    Entry{ErrorCode::FileNotFound, "File not found"},
    Entry{ErrorCode::BadFileMode, "Bad file mode"},
    Entry{ErrorCode::FileAlreadyOpen, "File already open"},
    Entry{ErrorCode::DeviceIoError, "Device I/O error"},
    Entry{ErrorCode::DiskFull, "Disk full"},
    Entry{ErrorCode::InputPastEndOfFile, "Input past end of file"},
    Entry{ErrorCode::BadRecordNumber, "Bad record number"},
    Entry{ErrorCode::TooManyFiles, "Too many files"},
    Entry{ErrorCode::DeviceUnavailable, "Device unavailable"},
    Entry{ErrorCode::PermissionDenied, "Permission denied"},
    Entry{ErrorCode::DiskNotReady, "Disk not ready"},
    Entry{ErrorCode::DiskMediaError, "Disk-media error"},
    Entry{ErrorCode::PathFileAccessError, "Path/File access error"},
    Entry{ErrorCode::PathNotFound, "Path not found"},
    Entry{ErrorCode::UnprintableError, "Unprintable error"},
};

}  // namespace

std::string_view message_text(ErrorCode code) {
  for (const auto& [entry_code, text] : kMessages) {
    if (entry_code == code) return text;
  }
  // The recursion stops after one step only because UnprintableError has an entry; without it this
  // would never return.
  return message_text(ErrorCode::UnprintableError);
}

}  // namespace xmsg
