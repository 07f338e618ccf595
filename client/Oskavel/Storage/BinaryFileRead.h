#pragma once
// A reader of local binary files, with a process-wide hook that decides what
// happens when a file cannot be opened (give up, or try again).
#include <cstdint>
#include <string>

namespace Oskavel {

class DataStreamReadBase {
 public:
  virtual ~DataStreamReadBase() = default;
  virtual void Close() {}
  virtual std::int32_t GetSize() = 0;
  // origin 0: from the start, 1: from the current position, else from the end.
  virtual bool Seek(std::int32_t offset, int origin) = 0;
  virtual std::int32_t GetPosition() = 0;
  // True only when exactly size bytes were read.
  virtual bool Read(void* buffer, std::int32_t size) = 0;
};

class BinaryFileRead : public DataStreamReadBase {
 public:
  class ErrorHandler {
   public:
    virtual ~ErrorHandler() = default;
    // Called on the opening thread each time an open fails: true asks for
    // another attempt, false gives up.
    virtual bool OnOpenError(BinaryFileRead* reader, const std::string& path) = 0;
  };

  BinaryFileRead() = default;
  ~BinaryFileRead() override;
  BinaryFileRead(const BinaryFileRead&) = delete;
  BinaryFileRead& operator=(const BinaryFileRead&) = delete;

  // Makes the handler the process-wide one (not owned); null restores the
  // default, which always gives up. Set it before readers are used.
  static void SetErrorHandler(ErrorHandler* handler);

  // Closes an open file first. False when the file cannot be opened (after
  // the handler gave up), is not a regular file, or is larger than this
  // reader's 32-bit sizes can address (2147483647 bytes).
  bool Open(const std::string& path);
  void Close() override;
  std::int32_t GetSize() override { return size_; }
  bool Seek(std::int32_t offset, int origin) override;
  std::int32_t GetPosition() override;
  bool Read(void* buffer, std::int32_t size) override;

  bool IsOpen() const { return descriptor_ >= 0; }

 private:
  int descriptor_ = -1;
  std::int32_t size_ = 0;
};

}  // namespace Oskavel
