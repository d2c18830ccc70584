/*
 * Writes status fields for Guard's catch clauses and skips null records. SetStatusCode leaves
 * iReason untouched, which is how kCatchMemory keeps the reason.
 */
#include "core/base/wrapper.h"

namespace vkr::detail {

void SetStatus(tdVKRVALIDATE* status, uint16_t code, uint16_t reason) {
  if (!status) return;
  status->iReturn = code;
  status->iReason = reason;
}

void SetStatusCode(tdVKRVALIDATE* status, uint16_t code) {
  if (status) status->iReturn = code;
}

}  // namespace vkr::detail
