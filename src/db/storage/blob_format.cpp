/*
 * Builds the header of a new BLOB file and checks that of an existing one in two separate steps:
 * identity first, by version and signature, then the consistency of its block numbers. The
 * functions work on a plain header image and keep no file state.
 */
#include "db/storage/blob_format.h"

namespace cairn {

void InitBlobHeader(std::uint8_t* header, const TDigest& signature) {
  std::memset(header, 0, kBlobHeaderSize);
  header[kBlobHdrVersion] = kBlobFileVersion;
  std::memcpy(header + kBlobHdrSignature, signature.data(), signature.size());
  PutI32(header + kBlobHdrFirstFree, 0);
  PutI32(header + kBlobHdrNextBlock, 1);
  header[kBlobHdrDirty] = 1;
}

void CheckBlobHeader(const std::uint8_t* header, const TDigest& engineSignature,
                     const TErrorContext& context) {
  const std::uint8_t version = header[kBlobHdrVersion];
  if (version != kBlobFileVersion)
    RaiseEngineError(version <= 5 ? CAIRN_OLDVERSION : CAIRN_BADSIGNATURE, context);
  const std::uint8_t* signature = header + kBlobHdrSignature;
  static const TDigest kDefaultSignature = Md5Digest("CAIRN_SIG");
  // Raises only when both comparisons fail, so a file carrying the default digest opens under any
  // engine signature.
  if (std::memcmp(signature, engineSignature.data(), engineSignature.size()) != 0 &&
      std::memcmp(signature, kDefaultSignature.data(), kDefaultSignature.size()) != 0)
    RaiseEngineError(CAIRN_BADSIGNATURE, context);
}

void VerifyBlobHeader(const std::uint8_t* header, const TErrorContext& context) {
  const std::int32_t next = GetI32(header + kBlobHdrNextBlock);
  const std::int32_t firstFree = GetI32(header + kBlobHdrFirstFree);
  // The head must lie below the next block number: with next 4, blocks 1 to 3 exist, so head 3
  // passes and 4 fails. An empty file, next 1, admits only 0.
  if (next < 1 || firstFree < 0 || firstFree >= next)
    RaiseEngineError(CAIRN_HEADERCORRUPT, context);
}

}  // namespace cairn
