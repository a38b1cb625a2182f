#include "db/storage/change_journal.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <random>

#include "db/base/coding.h"
#include "db/base/crc32.h"
#include "db/storage/write_faults.h"

namespace cairn {
namespace {

constexpr char kMagic[8] = {'C', 'A', 'I', 'R', 'N', 'J', 'N', '1'};
constexpr char kDoneMark[8] = {'C', 'A', 'I', 'R', 'N', 'J', 'N', '0'};
// magic, file count, change number, sizes, CRC
constexpr std::size_t kHeaderSize = 8 + 4 + 8 + 8 * kJournalFileCount + 4;
constexpr std::size_t kSizesAt = 8 + 4 + 8;
constexpr std::size_t kRecordHead = 4 + 8 + 4;
constexpr std::uint32_t kCutsRecord = 0xFFFFFFFFu;

std::uint32_t Crc(const std::uint8_t* bytes, std::size_t length, std::uint32_t seed = 0) {
  return Crc32(seed, bytes, length);
}

// The seed of a change's record CRCs: records of an earlier change left
// beyond the end of this one never pass.
std::uint32_t RecordSeed(std::uint64_t change) {
  // The low bit is forced on because Crc takes a seed of 0 as no seed.
  std::uint8_t bytes[8];
  PutLE<std::uint64_t>(bytes, change);
  return Crc(bytes, sizeof bytes) | 1u;
}

// A file shorter than 8 bytes gives a short read and counts as not started.
bool StartsWithMagic(int fd) {
  char head[8];
  return ::pread(fd, head, sizeof head, 0) == sizeof head &&
         std::memcmp(head, kMagic, sizeof head) == 0;
}

template <typename T>
void Put(std::vector<std::uint8_t>& out, T value) {
  const std::size_t at = out.size();
  out.resize(at + sizeof(T));
  PutLE<T>(out.data() + at, value);
}

std::string DirectoryOf(const std::string& path) {
  std::string::size_type slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Makes a newly created name in the directory durable. This is best effort: a failure here does
// not stop the change.
void SyncDirectory(const std::string& path) {
  int dir = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  (void)::fsync(dir);
  ::close(dir);
}

// Locks one byte that stands for the entire journal, and fails at once instead of waiting. The
// lock belongs to the open file description, so a second open of the journal conflicts even inside
// the same process.
bool LockWhole(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t length, std::int64_t offset) {
  while (length > 0) {
    BeforeWriteCall();
    ssize_t n = ::pwrite(fd, bytes, length, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    length -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

// Writes the iovecs at offset with as few calls as the system allows,
// each one a write call (for the fault seam). The iovecs are consumed.
bool WriteAllV(int fd, std::vector<iovec>& iov, std::int64_t offset) {
  std::size_t first = 0;
  while (first < iov.size()) {
    BeforeWriteCall();
    const int count = static_cast<int>(std::min<std::size_t>(iov.size() - first, IOV_MAX));
    ssize_t n = ::pwritev(fd, iov.data() + first, count, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    offset += n;
    // Skip what was written; a part written in part goes on from there.
    while (first < iov.size() && static_cast<std::size_t>(n) >= iov[first].iov_len) {
      n -= static_cast<ssize_t>(iov[first].iov_len);
      ++first;
    }
    if (n > 0) {
      iov[first].iov_base = static_cast<std::uint8_t*>(iov[first].iov_base) + n;
      iov[first].iov_len -= static_cast<std::size_t>(n);
    }
  }
  return true;
}

// If the file ends before the size fstat gave, the result is trimmed to the bytes actually read.
bool ReadAll(int fd, std::vector<std::uint8_t>& out) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return true;
}

}  // namespace

TChangeJournal::TChangeJournal(std::string journalPath,
                               std::array<std::string, kJournalFileCount> filePaths, bool durable)
    : path_(std::move(journalPath)), filePaths_(std::move(filePaths)), durable_(durable) {
  // Change numbers start at random, so that two writers' numbers (and the
  // seeds of their records' CRCs) never meet by design.
  std::random_device random;
  change_ = (std::uint64_t(random()) << 32) ^ random();
}

TChangeJournal::~TChangeJournal() {
  for (TEngineFile* f : files_)
    if (f != nullptr) f->SetWriteObserver(nullptr);
  // An active change left here is unfinished: the journal stays for the
  // next writer to undo.
  if (mappedMagic_ != nullptr) ::munmap(const_cast<std::uint8_t*>(mappedMagic_), kHeaderSize);
  if (fd_ >= 0) ::close(fd_);
}

// The file replaced is detached first, so that its writes no longer reach this journal.
void TChangeJournal::SetFile(int number, TEngineFile* file) {
  if (number < 0 || number >= kJournalFileCount) return;
  if (files_[number] != nullptr) files_[number]->SetWriteObserver(nullptr);
  files_[number] = file;
  if (file != nullptr) file->SetWriteObserver(this);
}

int TChangeJournal::NumberOf(const TEngineFile& file) const {
  for (int i = 0; i < kJournalFileCount; ++i)
    if (files_[i] == &file) return i;
  return -1;
}

void TChangeJournal::Fail(int osError) {
  TErrorContext context;
  context.Table = path_;
  RaiseEngineError(CAIRN_WRITEERR, context, osError);
}

// Takes no lock, so it is also true while a live writer is in the middle of a change.
bool TChangeJournal::Pending(const std::string& journalPath) {
  int fd = ::open(journalPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool pending = StartsWithMagic(fd);
  ::close(fd);
  return pending;
}

bool TChangeJournal::PendingHere() {
  if (mappedMagic_ == nullptr && !AttachExisting()) return false;
  if (mappedMagic_ != nullptr) return std::memcmp(mappedMagic_, kMagic, sizeof kMagic) == 0;
  // Not writable here: read through a descriptor of its own each time.
  return fd_ >= 0 ? StartsWithMagic(fd_) : Pending(path_);
}

bool TChangeJournal::AttachExisting() {
  if (fd_ < 0) {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) return errno != ENOENT;  // none yet: looked for again next time
  }
  // Another writer may have created the file and not yet written its
  // header: a mapping beyond the end would fault.
  struct stat st;
  if (::fstat(fd_, &st) == 0 && st.st_size >= static_cast<off_t>(kHeaderSize)) MapMagic();
  return true;
}

void TChangeJournal::MapMagic() {
  // The journal is never made shorter, so once it holds a header the
  // mapping stays within the file.
  if (mappedMagic_ != nullptr || fd_ < 0) return;
  void* at = ::mmap(nullptr, kHeaderSize, PROT_READ, MAP_SHARED, fd_, 0);
  if (at != MAP_FAILED) mappedMagic_ = static_cast<const std::uint8_t*>(at);
}

void TChangeJournal::Begin() {
  // A journal left by a writer that died is undone first (the caller holds
  // the table's write lock or its files exclusively; later changes find it
  // undone by the write lock's own check).
  if (PendingHere()) {
    TJournalRecovery r = Recover(path_, filePaths_, durable_, true);
    if (r.OsError != 0) Fail(r.OsError);
  }
  if (fd_ < 0) {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) Fail(errno);
    if (durable_) SyncDirectory(path_);
  }
  if (!LockWhole(fd_)) Fail(errno);
  active_ = true;
  ++change_;
  headerWritten_ = false;
  end_ = 0;
  for (int i = 0; i < kJournalFileCount; ++i) {
    saved_[i].clear();
    touched_[i] = false;
    sizes_[i] = files_[i] != nullptr && files_[i]->Opened() ? files_[i]->KnownSize() : -1;
  }
}

void TChangeJournal::TAppend::AddMeta(const std::uint8_t* bytes, std::size_t length) {
  const std::size_t at = Meta.size();
  Meta.insert(Meta.end(), bytes, bytes + length);
  if (!Parts.empty() && Parts.back().Bytes == nullptr &&
      Parts.back().At + Parts.back().Length == at)
    Parts.back().Length += length;
  else
    Parts.push_back({nullptr, at, length});
  Total += length;
}

void TChangeJournal::TAppend::AddBytes(const std::uint8_t* bytes, std::size_t length) {
  Parts.push_back({bytes, 0, length});
  Total += length;
}

void TChangeJournal::TAppend::Clear() {
  Meta.clear();
  Parts.clear();
  Read.clear();
  Total = 0;
}

void TChangeJournal::Collect(int number, std::int64_t offset, std::int64_t end, TAppend& out,
                             const std::uint8_t* old) {
  const std::int64_t base = offset;
  if (!headerWritten_ && out.Total == 0) {
    std::vector<std::uint8_t> header(sizeof kMagic);
    std::memcpy(header.data(), kMagic, sizeof kMagic);
    Put<std::uint32_t>(header, kJournalFileCount);
    Put<std::uint64_t>(header, change_);
    for (std::int64_t size : sizes_) Put<std::int64_t>(header, size);
    Put<std::uint32_t>(header, Crc(header.data(), header.size()));
    out.AddMeta(header.data(), header.size());
  }
  touched_[number] = true;
  end = std::min(end, sizes_[number]);  // bytes beyond the old end are cut off again
  if (offset >= end) return;
  auto& saved = saved_[number];
  // The parts of [offset, end) not saved yet.
  std::int64_t at = offset;
  auto it = saved.upper_bound(at);
  if (it != saved.begin()) {
    auto before = std::prev(it);
    if (before->second > at) at = before->second;
  }
  TEngineFile& file = *files_[number];
  while (at < end) {
    std::int64_t gapEnd = end;
    if (it != saved.end() && it->first < gapEnd) gapEnd = it->first;
    if (gapEnd > at) {
      auto length = static_cast<std::uint32_t>(gapEnd - at);
      std::uint8_t head[kRecordHead];
      PutLE<std::uint32_t>(head, static_cast<std::uint32_t>(number));
      PutLE<std::int64_t>(head + 4, at);
      PutLE<std::uint32_t>(head + 12, length);
      const std::uint8_t* image = nullptr;
      if (old != nullptr) {
        image = old + (at - base);
      } else {
        std::vector<std::uint8_t>& read = out.Read.emplace_back(length);
        TEngineFileSection section(file);
        file.SeekTo(at);
        file.ReadBlock(read.data(), length);
        image = read.data();
      }
      std::uint8_t crc[4];
      PutLE<std::uint32_t>(crc, Crc32(Crc(head, sizeof head, RecordSeed(change_)), image, length));
      out.AddMeta(head, sizeof head);
      out.AddBytes(image, length);
      out.AddMeta(crc, sizeof crc);
      saved[at] = gapEnd;
    }
    if (it == saved.end() || it->first >= end) break;
    at = it->second;
    ++it;
  }
  // Merge neighbours so that lookups stay short. The ranges were merged
  // before this call and the new ones lie in [offset, end), so only the
  // ranges from the one before offset to the one at end can touch; walking
  // the whole map here made a change of many pages quadratic.
  auto m = saved.upper_bound(offset);
  if (m != saved.begin()) m = std::prev(m);
  while (m != saved.end() && m->first <= end) {
    auto next = std::next(m);
    if (next != saved.end() && next->first <= m->second) {
      m->second = std::max(m->second, next->second);
      saved.erase(next);
    } else {
      m = next;
    }
  }
}

void TChangeJournal::Append(const TAppend& records) {
  if (records.Total == 0) return;
  std::vector<iovec> iov;
  iov.reserve(records.Parts.size());
  for (const TAppend::TPart& part : records.Parts) {
    const std::uint8_t* bytes = part.Bytes != nullptr ? part.Bytes : records.Meta.data() + part.At;
    iov.push_back({const_cast<std::uint8_t*>(bytes), part.Length});
  }
  if (!WriteAllV(fd_, iov, end_)) Fail(errno);
  if (durable_ && ::fdatasync(fd_) != 0) Fail(errno);
  end_ += static_cast<std::int64_t>(records.Total);
  headerWritten_ = true;
  MapMagic();
}

void TChangeJournal::Prepare(const std::vector<TJournalRange>& ranges) {
  if (!Active()) Begin();
  // The images are written from where they are: no copy of them is made.
  TAppend& out = prepared_;
  out.Clear();
  for (const TJournalRange& r : ranges) {
    if (r.File < 0 || r.File >= kJournalFileCount || files_[r.File] == nullptr) continue;
    Collect(r.File, r.Offset, r.Offset + r.Length, out, r.Old);
  }
  Append(out);
  out.Read.clear();
}

void TChangeJournal::BeforeWrite(TEngineFile& file, std::int64_t offset, std::int64_t count) {
  int number = NumberOf(file);
  if (number < 0) return;
  // A cut the change is committed to: recovery completes it.
  if (cutting_ && count == 0) return;
  if (!Active()) Begin();
  TAppend out;
  // A write of count 0 cuts the file here: everything after it is at stake.
  std::int64_t end = count > 0 ? offset + count : sizes_[number];
  Collect(number, offset, end, out);
  Append(out);
  // The caller's write continues at its own position.
  file.SeekTo(offset);
}

void TChangeJournal::CommitCuts(const std::array<std::int64_t, kJournalFileCount>& lengths) {
  if (!Active()) Begin();
  // The headers the cuts agree with must be on disk before the record that
  // makes recovery trust them.
  if (durable_) {
    for (int i = 0; i < kJournalFileCount; ++i)
      if (files_[i] != nullptr && files_[i]->Opened()) files_[i]->Flush();
  }
  TAppend out;
  if (!headerWritten_) Collect(0, 0, 0, out);  // the journal header alone
  std::uint8_t record[kRecordHead + 8 * kJournalFileCount + 4];
  PutLE<std::uint32_t>(record, kCutsRecord);
  PutLE<std::int64_t>(record + 4, 0);
  PutLE<std::uint32_t>(record + 12, 8 * kJournalFileCount);
  for (int i = 0; i < kJournalFileCount; ++i) {
    PutLE<std::int64_t>(record + kRecordHead + 8 * i, lengths[std::size_t(i)]);
    if (lengths[std::size_t(i)] >= 0) touched_[std::size_t(i)] = true;
  }
  const std::size_t body = kRecordHead + 8 * kJournalFileCount;
  PutLE<std::uint32_t>(record + body, Crc(record, body, RecordSeed(change_)));
  out.AddMeta(record, sizeof record);
  Append(out);
  cutting_ = true;
}

void TChangeJournal::Finish() {
  if (!Active()) return;
  // The files must be on disk before the done mark. Otherwise a crash could leave them half
  // written with no journal to undo them.
  if (durable_) {
    for (int i = 0; i < kJournalFileCount; ++i)
      if (touched_[i] && files_[i] != nullptr && files_[i]->Opened()) files_[i]->Flush();
  }
  // The done mark over the magic: no change in progress. The bytes after
  // it stay (the file keeps its blocks), never again valid.
  if (headerWritten_) {
    if (!WriteAll(fd_, reinterpret_cast<const std::uint8_t*>(kDoneMark), sizeof kDoneMark, 0))
      Fail(errno);
    if (durable_ && ::fdatasync(fd_) != 0) Fail(errno);
  }
  Unlock();
  for (auto& s : saved_) s.clear();
}

void TChangeJournal::Unlock() {
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  (void)::fcntl(fd_, F_OFD_SETLK, &fl);
  active_ = false;
  cutting_ = false;
}

TJournalRecovery TChangeJournal::RollBack() {
  if (!Active()) return {};
  // Recover opens the journal anew, and its lock would conflict with the one held through fd_ and
  // return Busy.
  Unlock();  // this writer gives the change up
  for (auto& s : saved_) s.clear();
  return Recover(path_, filePaths_, durable_, true);
}

TJournalRecovery TChangeJournal::Recover(
    const std::string& journalPath, const std::array<std::string, kJournalFileCount>& filePaths,
    bool durable, bool removeIncomplete) {
  TJournalRecovery result;
  int fd = ::open(journalPath.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return result;
  struct TCloser {
    int& Fd;
    ~TCloser() {
      if (Fd >= 0) ::close(Fd);
    }
  } closer{fd};
  if (!LockWhole(fd)) {
    result.State = TJournalRecoveryState::Busy;
    return result;
  }
  // The name must still be the file locked: a writer that finished removed
  // it between our open and our lock.
  struct stat opened, named;
  if (::fstat(fd, &opened) != 0 || ::stat(journalPath.c_str(), &named) != 0 ||
      opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
    return result;

  std::vector<std::uint8_t> bytes;
  if (!ReadAll(fd, bytes)) {
    result.OsError = errno;
    result.FileName = journalPath;
    return result;
  }
  if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
    return result;  // done (or never used): no change in progress
  auto markDone = [&] {
    return WriteAll(fd, reinterpret_cast<const std::uint8_t*>(kDoneMark), sizeof kDoneMark, 0) &&
           (!durable || ::fdatasync(fd) == 0);
  };
  bool headerValid =
      bytes.size() >= kHeaderSize && std::memcmp(bytes.data(), kMagic, sizeof kMagic) == 0 &&
      GetLE<std::uint32_t>(bytes.data() + 8) == kJournalFileCount &&
      GetLE<std::uint32_t>(bytes.data() + kHeaderSize - 4) == Crc(bytes.data(), kHeaderSize - 4);
  if (!headerValid) {
    if (!removeIncomplete) {
      result.State = TJournalRecoveryState::Ignored;
      return result;
    }
    (void)markDone();
    result.State = TJournalRecoveryState::Discarded;
    return result;
  }

  std::array<int, kJournalFileCount> fds;
  fds.fill(-1);
  struct TFilesCloser {
    std::array<int, kJournalFileCount>& Fds;
    ~TFilesCloser() {
      for (int f : Fds)
        if (f >= 0) ::close(f);
    }
  } filesCloser{fds};
  auto fileFd = [&](int number) -> int {
    if (fds[number] < 0) fds[number] = ::open(filePaths[number].c_str(), O_RDWR | O_CLOEXEC);
    return fds[number];
  };
  auto failed = [&](int number) {
    result.OsError = errno != 0 ? errno : EIO;
    result.FileName = filePaths[number];
    return result;
  };

  // The records up to the first that fails its CRC; a cuts record ends
  // the change.
  const std::uint32_t seed = RecordSeed(GetLE<std::uint64_t>(bytes.data() + 12));
  std::vector<std::size_t> images;
  const std::uint8_t* cuts = nullptr;
  std::size_t at = kHeaderSize;
  while (cuts == nullptr && at + kRecordHead + 4 <= bytes.size()) {
    const std::uint8_t* record = bytes.data() + at;
    std::uint32_t number = GetLE<std::uint32_t>(record);
    std::int64_t offset = GetLE<std::int64_t>(record + 4);
    std::uint32_t length = GetLE<std::uint32_t>(record + 12);
    const bool cutsRecord = number == kCutsRecord && offset == 0 && length == 8 * kJournalFileCount;
    if ((number >= kJournalFileCount && !cutsRecord) || offset < 0 ||
        length > bytes.size() - at - kRecordHead - 4)
      break;
    if (GetLE<std::uint32_t>(record + kRecordHead + length) !=
        Crc(record, kRecordHead + length, seed))
      break;
    if (cutsRecord)
      cuts = record + kRecordHead;
    else
      images.push_back(at);
    at += kRecordHead + length + 4;
  }

  // Committed to its cuts, the change is completed: its headers are
  // written, and only the cuts may be missing.
  std::array<std::int64_t, kJournalFileCount> sizes;
  for (int i = 0; i < kJournalFileCount; ++i)
    sizes[std::size_t(i)] =
        GetLE<std::int64_t>(cuts != nullptr ? cuts + 8 * i : bytes.data() + kSizesAt + 8 * i);
  if (cuts == nullptr) {
    for (std::size_t image : images) {
      const std::uint8_t* record = bytes.data() + image;
      const int number = static_cast<int>(GetLE<std::uint32_t>(record));
      const std::int64_t offset = GetLE<std::int64_t>(record + 4);
      const std::uint32_t length = GetLE<std::uint32_t>(record + 12);
      int f = fileFd(number);
      if (f < 0 || !WriteAll(f, record + kRecordHead, length, offset)) return failed(number);
      ++result.Images;
    }
  }
  for (int i = 0; i < kJournalFileCount; ++i) {
    std::int64_t size = sizes[std::size_t(i)];
    if (size < 0 || filePaths[i].empty()) continue;
    struct stat st;
    if (::stat(filePaths[i].c_str(), &st) != 0 || st.st_size == size) continue;
    int f = fileFd(i);
    BeforeWriteCall();
    if (f < 0 || ::ftruncate(f, static_cast<off_t>(size)) != 0) return failed(i);
  }
  if (durable) {
    for (int i = 0; i < kJournalFileCount; ++i)
      if (fds[i] >= 0 && ::fdatasync(fds[i]) != 0) return failed(i);
  }
  if (!markDone()) {
    result.OsError = errno;
    result.FileName = journalPath;
    return result;
  }
  result.State = TJournalRecoveryState::Restored;
  return result;
}

}  // namespace cairn
