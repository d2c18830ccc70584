// The session's answers to "who signs" and "whose key is this": the
// logged-on user's key handles and the public keys in the user cache.
#pragma once

#include "core/crypto/key_lookup.h"
#include "core/storage/record_signer.h"

namespace vkr {

// The process-wide signer the record files use when no other is installed.
RecordSigner& SessionRecordSigner();
// The key lookup the session installs for its lifetime.
crypto::KeyLookup& SessionKeyLookup();

}  // namespace vkr
