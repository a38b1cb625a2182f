// Cached buffers of a buffered file (records, index pages, BLOB blocks) and
// the stack of spare buffer objects they are recycled through.
//
// A buffer is owned by its file's cache. Callers see it only pinned, through
// a TPinnedBuffer handle that unpins it when it goes out of scope; a pinned
// buffer is never evicted, reused or written back by the cache's replacement.
// The data block grows in the file's allocation steps and never shrinks.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace cairn {

class TBufferedFile;

class TBuffer {
 public:
  explicit TBuffer(TBufferedFile* file) : file_(file) {}
  virtual ~TBuffer() = default;
  TBuffer(const TBuffer&) = delete;
  TBuffer& operator=(const TBuffer&) = delete;

  TBufferedFile* File() const { return file_; }
  bool Dirty() const { return dirty_; }
  // A cached buffer that becomes dirty joins its file's list of dirty
  // buffers, which write-back walks instead of the whole cache.
  void MarkDirty() {
    dirty_ = true;
    ++version_;
    if (indexed_ && !listed_) JoinDirtyList();
  }
  void MarkClean() {
    if (dirty_) {
      dirty_ = false;
      if (indexed_) LeftDirty();
    }
  }
  std::uint16_t PinCount() const { return pinCount_; }
  std::uint32_t Number() const { return number_; }
  std::uint32_t Size() const { return size_; }
  std::uint32_t AllocatedSize() const { return allocated_; }
  std::uint8_t* Data() { return block_.get(); }
  const std::uint8_t* Data() const { return block_.get(); }

  // Sets the logical size, growing the block in granularity steps (new
  // bytes are zero); the block never shrinks.
  void Resize(std::uint32_t size, std::uint32_t granularity);

  // Operations the file kinds specialise.
  virtual void SetNumber(std::uint32_t number) { number_ = number; }
  virtual void Assign(const TBuffer& other);
  virtual void SetData(const void* source);           // copy in, mark dirty
  virtual void GetData(void* target) const;           // copy out
  virtual void Clear(int arg);                        // zero, mark clean
  virtual void LoadImage(const std::uint8_t* image);  // from disk, mark clean
  virtual void StoreImage(std::uint8_t* image);       // to disk, mark clean
  virtual bool SameAs(const TBuffer& other) const;
  virtual bool SameData(const void* data) const;
  // Told when the cache has noted the file's bytes of this buffer other than
  // by loading them into it: true after writing the buffer (they are its
  // contents now), false after reading bytes it did not load. A kind that
  // encodes against those bytes (see DiskImage) follows them through this.
  virtual void DiskImageNoted(bool /*holdsContents*/) {}
  // Where the image the last StoreImage wrote may differ from DiskImage():
  // in its first Head bytes and in [Begin, End). By default anywhere.
  struct TDiskChange {
    std::uint32_t Head = 0;
    std::uint32_t Begin = 0;
    std::uint32_t End = UINT32_MAX;
  };
  virtual TDiskChange ChangeFromDisk() const { return {}; }

 protected:
  // The buffer's bytes as they are in the file, when its file keeps them and
  // knows them (nullptr otherwise): encoded images may copy what did not
  // change from them.
  const std::uint8_t* DiskImage() const {
    return diskValid_ && disk_.size() == size_ ? disk_.data() : nullptr;
  }

 private:
  friend class TBufferedFile;
  friend class TBufferStack;

  void JoinDirtyList();
  void LeftDirty();

  TBufferedFile* file_;
  bool dirty_ = false;
  bool indexed_ = false;  // in its file's cache index
  bool listed_ = false;   // in its file's dirty list (which may hold clean ones)
  std::uint16_t pinCount_ = 0;
  std::uint32_t number_ = 0;
  std::unique_ptr<std::uint8_t[]> block_;
  std::uint32_t allocated_ = 0;
  std::uint32_t size_ = 0;
  // Recently-used list: older towards the tail, newer towards the head.
  TBuffer* older_ = nullptr;
  TBuffer* newer_ = nullptr;
  // When the buffer was last put at the head of that list: the list is in
  // the order of these stamps, so which of two buffers is older is one
  // comparison.
  std::uint64_t linkedAt_ = 0;
  bool detached_ = false;  // discarded while pinned; freed at its last release
  // The buffer's bytes as they are in the file (kept when the file keeps
  // disk images for the change journal); empty when unknown.
  std::vector<std::uint8_t> disk_;
  bool diskValid_ = false;
  // Raised by every MarkDirty, so that an image encoded for write-back can
  // tell whether the buffer changed since.
  std::uint32_t version_ = 0;
};

// Spare buffer objects of one file, kept up to the file's capacity.
class TBufferStack {
 public:
  explicit TBufferStack(TBufferedFile* file) : file_(file) {}
  // A spare (or new) buffer, cleared with arg and unpinned.
  std::unique_ptr<TBuffer> Pop(int arg);
  // Keeps the buffer while below capacity, frees it otherwise.
  void Push(std::unique_ptr<TBuffer> buffer);
  std::size_t Count() const { return spares_.size(); }
  void Clear() { spares_.clear(); }

 private:
  TBufferedFile* file_;
  std::vector<std::unique_ptr<TBuffer>> spares_;
};

// A pinned buffer. Moving transfers the pin; destruction or Release unpins.
class TPinnedBuffer {
 public:
  TPinnedBuffer() = default;
  TPinnedBuffer(TBufferedFile* file, TBuffer* buffer) : file_(file), buffer_(buffer) {}
  ~TPinnedBuffer() { Release(); }
  TPinnedBuffer(TPinnedBuffer&& other) noexcept
      : file_(std::exchange(other.file_, nullptr)),
        buffer_(std::exchange(other.buffer_, nullptr)) {}
  TPinnedBuffer& operator=(TPinnedBuffer&& other) noexcept {
    if (this != &other) {
      Release();
      file_ = std::exchange(other.file_, nullptr);
      buffer_ = std::exchange(other.buffer_, nullptr);
    }
    return *this;
  }
  TPinnedBuffer(const TPinnedBuffer&) = delete;
  TPinnedBuffer& operator=(const TPinnedBuffer&) = delete;

  // Inline so that the many handles that hold nothing (moved from, never
  // filled) cost no call.
  void Release() {
    if (buffer_ != nullptr || file_ != nullptr) Unpin();
  }
  explicit operator bool() const { return buffer_ != nullptr; }
  TBuffer* Get() const { return buffer_; }
  TBuffer* operator->() const { return buffer_; }
  template <typename T>
  T* As() const {
    return static_cast<T*>(buffer_);
  }

 private:
  void Unpin();

  TBufferedFile* file_ = nullptr;
  TBuffer* buffer_ = nullptr;
};

}  // namespace cairn
