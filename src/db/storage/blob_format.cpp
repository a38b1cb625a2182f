#include "db/storage/blob_format.h"

namespace cairn {

void InitBlobHeader(std::uint8_t* header, const TDigest& signature) {
  std::memset(header, 0, kBlobHeaderSize);
  header[kBlobHdrVersion] = kBlobFileVersion;
  std::memcpy(header + kBlobHdrSignature, signature.data(), signature.size());
  PutInt32(header + kBlobHdrFirstFree, 0);
  PutInt32(header + kBlobHdrNextBlock, 1);
  header[kBlobHdrDirty] = 1;
}

}  // namespace cairn
