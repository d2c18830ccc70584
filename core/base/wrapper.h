// The one place where exceptions become status records. Every exported entry
// point runs its member operation through Guard() with the catch clauses it
// is documented to have.
#pragma once

#include <concepts>
#include <new>
#include <type_traits>
#include <utility>

#include "core/base/exception.h"
#include "platform/file.h"
#include "vkr/vkr.h"

namespace vkr {

// Which translations an entry point performs, beyond CVKRException.
enum Catch : unsigned {
  kCatchMemory = 1u << 0,          // out of memory -> Memory (5), reason kept
  kCatchMemoryClearReason = 1u << 1,  // out of memory -> Memory (5), reason 0
  kCatchDb = 1u << 2,              // CDBException -> ODBC (4), reason = its code
  kCatchFile = 1u << 3,            // file exception -> FileSys (6), reason = its cause
  kCatchAny = 1u << 4,             // anything else -> Unknown (1), reason 0
};
inline constexpr unsigned kCatchStandard = kCatchMemory;
inline constexpr unsigned kCatchStorage = kCatchMemory | kCatchDb | kCatchFile;

namespace detail {
void SetStatus(tdVKRVALIDATE* status, uint16_t code, uint16_t reason);
void SetStatusCode(tdVKRVALIDATE* status, uint16_t code);
}  // namespace detail

// A file exception as a status: FileSys (6) with its cause as the reason.
inline void FileErrorToStatus(const orv::FileError& e, tdVKRVALIDATE* status) {
  detail::SetStatus(status, VKR_FILESYS, static_cast<uint16_t>(e.cause()));
}

// Runs body; its result (bool or integer) becomes the entry point's result,
// a void body gives 1. No exception ever leaves: one that the entry point
// has no clause for still ends as Unknown (1) rather than tearing down the
// caller's process.
template <class Body>
VKRBOOL Guard(tdVKRVALIDATE* status, unsigned catches, Body&& body) noexcept {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Body>>) {
      std::forward<Body>(body)();
      return 1;
    } else {
      return static_cast<VKRBOOL>(std::forward<Body>(body)());
    }
  } catch (const CVKRException& e) {
    e.CopyToStatus(status);
  } catch (const std::bad_alloc&) {
    if (catches & kCatchMemoryClearReason) detail::SetStatus(status, VKR_MEMORY, 0);
    else detail::SetStatusCode(status, VKR_MEMORY);
  } catch (const CDBException& e) {
    if (catches & kCatchDb) detail::SetStatus(status, VKR_ODBC, static_cast<uint16_t>(e.Code()));
    else detail::SetStatus(status, VKR_UNKNOWN, 0);
  } catch (const orv::FileError& e) {
    if (catches & kCatchFile) FileErrorToStatus(e, status);
    else detail::SetStatus(status, VKR_UNKNOWN, 0);
  } catch (...) {
    detail::SetStatus(status, VKR_UNKNOWN, 0);
  }
  return 0;
}

}  // namespace vkr
