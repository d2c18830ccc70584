// How the record files sign what this process writes and check what it reads.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vkr {

struct SignerIdentity {
  std::string name;                 // the writing user's name
  std::array<uint8_t, 20> id{};     // its identifier
  std::string text;                 // its description
};

class RecordSigner {
 public:
  virtual ~RecordSigner() = default;
  // The user who signs; raises NoIandA (19) when nobody is logged on.
  virtual SignerIdentity Identity() = 0;
  // MD5-with-RSA signature of data with the signing user's private key.
  virtual std::vector<uint8_t> Sign(std::span<const uint8_t> data) = 0;
  // Checks a signature made by the named user with that user's public key as
  // this workstation knows it; raises RSA (3) when it does not verify or the
  // user has no key here.
  virtual void Verify(std::string_view signer, std::span<const uint8_t> data,
                      std::span<const uint8_t> signature) = 0;
};

// The signer every database of the process uses: the session's (the
// logged-on user, keys from the user cache) unless another is installed.
RecordSigner* CurrentRecordSigner();
void InstallRecordSigner(RecordSigner* signer);

// Turns a record of an older version into the current one. Returns false
// when it cannot. When none is installed, the converter object registered
// by class identifier does the work.
using RecordConverter = bool (*)(uint16_t record_class, const uint8_t* in, uint8_t* out, uint16_t* length);
RecordConverter CurrentRecordConverter();
void InstallRecordConverter(RecordConverter converter);

}  // namespace vkr
