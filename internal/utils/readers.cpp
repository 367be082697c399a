/*
 * Implements the request-body readers and the means to send one body several times.
 * ReaderWithPlayback chooses by the body's kind how to repeat it: bytes in memory are viewed
 * again, a regular file is rewound, and the rest is first read whole into a shared string.
 * NewPlaybackBody wraps that Playback so that each Open asks its replay for a reader. In the
 * readers here a count of 0 marks the end, and an error comes in place of a count.
 */
#include "internal/utils/readers.h"

#include <cerrno>
#include <cstring>

#include "platform/fs/file.h"
#include "platform/gofmt/gofmt.h"

namespace kivo::utils {

namespace {

Error SysError(const std::string& op, const std::string& name, int err) {
  return Error(op + " " + name + ": " + std::strerror(err));
}

// Reads bytes that `owner` keeps.
class ViewReader : public ReadCloser {
 public:
  // The owner is held only to keep the viewed bytes alive. Each ViewReader shortens its own view,
  // so several can read the same bytes without copying them.
  ViewReader(std::shared_ptr<const void> owner, std::string_view bytes)
      : owner_(std::move(owner)), bytes_(bytes) {}
  Expected<size_t> Read(char* buf, size_t n) override {
    size_t k = std::min(n, bytes_.size());
    std::memcpy(buf, bytes_.data(), k);
    bytes_.remove_prefix(k);
    return k;
  }
  std::string TypeName() const override { return "*bytes.Reader"; }

 private:
  std::shared_ptr<const void> owner_;
  std::string_view bytes_;
};

}  // namespace

Expected<size_t> BytesReader::Read(char* buf, size_t n) {
  // pos_ grows by no more than what is left, so this subtraction cannot wrap; at the end k is 0.
  size_t k = std::min(n, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, k);
  pos_ += k;
  return k;
}

Expected<size_t> BufferReader::Read(char* buf, size_t n) {
  size_t k = std::min(n, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, k);
  pos_ += k;
  return k;
}

Expected<std::shared_ptr<FileReader>> FileReader::Open(const std::string& path) {
  fs::SysResult<int> fd = fs::Open(path, fs::kRead);
  if (!fd) return std::unexpected(SysError("open", path, fd.error()));
  return std::make_shared<FileReader>(*fd, path, true);
}

FileReader::~FileReader() {
  // Skipped after Close, since the descriptor's number may by then belong to another open file.
  if (owned_ && !closed_) (void)fs::Close(fd_);
}

Expected<size_t> FileReader::Read(char* buf, size_t n) {
  if (closed_) return std::unexpected(Error("read " + name_ + ": file already closed"));
  for (;;) {
    fs::SysResult<size_t> k = fs::Read(fd_, buf, n);
    if (k) return *k;
    // A read interrupted by a signal is not a failure: the same read is tried again.
    if (k.error() != EINTR) return std::unexpected(SysError("read", name_, k.error()));
  }
}

Status FileReader::Close() {
  if (closed_ || !owned_) {
    // A borrowed descriptor is only marked closed: later reads here fail, while its owner can go
    // on using it.
    closed_ = true;
    return {};
  }
  // Marked before the system call, so that a failed close is reported once and neither a second
  // Close nor the destructor tries the same number again.
  closed_ = true;
  if (auto closed = fs::Close(fd_); !closed) return std::unexpected(SysError("close", name_, closed.error()));
  return {};
}

Status FileReader::Rewind() {
  if (auto moved = fs::Seek(fd_, 0); !moved) return std::unexpected(SysError("seek", name_, moved.error()));
  return {};
}

Expected<size_t> TeeReader::Read(char* buf, size_t n) {
  auto k = rc_->Read(buf, n);
  // w_ sees exactly the bytes the caller got; it is not called on an error or at the end.
  if (k && *k > 0 && w_) w_(std::string_view(buf, *k));
  return k;
}

Expected<size_t> MultiReader::Read(char* buf, size_t n) {
  while (next_ < rcs_.size()) {
    auto k = rcs_[next_]->Read(buf, n);
    if (!k) return k;
    if (*k > 0) return k;
    // A count of 0 moves on to the next reader for good, so callers must ask for at least one
    // byte. An error leaves next_ where it is.
    ++next_;
  }
  return size_t{0};
}

Status MultiReader::Close() {
  std::string failures;
  for (size_t i = 0; i < rcs_.size(); ++i) {
    auto st = rcs_[i]->Close();
    // A failure is noted and the loop goes on, so that one bad reader does not keep the later ones
    // open.
    if (!st) {
      if (!failures.empty()) failures += ", ";
      failures +=
          gofmt::Sprintf("(%d %s): %s", static_cast<int64_t>(i), rcs_[i]->TypeName(), st.error().message());
    }
  }
  if (!failures.empty()) return std::unexpected(Error("failed to close: " + failures));
  return {};
}

int64_t GetSize(const std::shared_ptr<http::Reader>& r) {
  if (!r) return -1;
  if (auto* n = dynamic_cast<NopCloser*>(r.get())) return GetSize(n->inner());
  if (auto* t = dynamic_cast<TeeReader*>(r.get())) return GetSize(t->closer());
  // Of 10 bytes with 4 already read, a BufferReader counts 6 and a BytesReader 10.
  if (auto* b = dynamic_cast<BufferReader*>(r.get())) return static_cast<int64_t>(b->Unread().size());
  if (auto* b = dynamic_cast<BytesReader*>(r.get())) return static_cast<int64_t>(b->data().size());
  if (auto* f = dynamic_cast<FileReader*>(r.get())) {
    if (f->IsStdin()) return -1;
    auto info = fs::InfoOf(f->fd());
    if (!info) return -1;
    return static_cast<int64_t>(info->size);
  }
  return -1;
}

bool IsNilReader(const std::shared_ptr<http::Reader>& r) { return r == nullptr; }

std::shared_ptr<ReadCloser> ToReadCloser(std::shared_ptr<http::Reader> r) {
  if (auto rc = std::dynamic_pointer_cast<ReadCloser>(r)) return rc;
  return std::make_shared<NopCloser>(std::move(r));
}

std::shared_ptr<ReadCloser> MultiReadCloser(std::vector<std::shared_ptr<ReadCloser>> rcs) {
  return std::make_shared<MultiReader>(std::move(rcs));
}

std::shared_ptr<ReadCloser> TeeReadCloser(std::shared_ptr<ReadCloser> rc,
                                          std::function<void(std::string_view)> w) {
  return std::make_shared<TeeReader>(std::move(rc), std::move(w));
}

Expected<Playback> ReaderWithPlayback(const std::shared_ptr<http::Reader>& r) {
  Playback p;
  if (!r) {
    p.replay = []() -> Expected<std::shared_ptr<http::Reader>> { return nullptr; };
    return p;
  }
  if (auto* b = dynamic_cast<BufferReader*>(r.get())) {
    // Copied before anything is sent, because the first attempt uses up the buffer itself.
    auto bytes = std::make_shared<const std::string>(b->Unread());
    p.first = r;
    p.size = static_cast<int64_t>(bytes->size());
    p.replay = [bytes]() -> Expected<std::shared_ptr<http::Reader>> {
      return std::make_shared<ViewReader>(bytes, *bytes);
    };
    return p;
  }
  if (auto b = std::dynamic_pointer_cast<BytesReader>(r)) {
    // The bytes are in memory already: every attempt reads them where they are.
    const size_t from = b->offset();
    p.size = static_cast<int64_t>(b->data().size() - from);
    p.replay = [b, from]() -> Expected<std::shared_ptr<http::Reader>> {
      return std::make_shared<ViewReader>(b, std::string_view(b->data()).substr(from));
    };
    auto first = p.replay();
    p.first = *first;
    return p;
  }
  if (auto f = std::dynamic_pointer_cast<FileReader>(r)) {
    if (auto info = fs::InfoOf(f->fd()); !f->IsStdin() && info && info->IsRegular()) {
      p.first = r;
      p.size = static_cast<int64_t>(info->size);
      p.replay = [f]() -> Expected<std::shared_ptr<http::Reader>> {
        // All attempts share this one FileReader and its position, so a replay must not start
        // while an earlier attempt is still reading.
        if (auto s = f->Rewind(); !s) return std::unexpected(s.error());
        return f;
      };
      return p;
    }
  }
  // Anything else is read once into memory: a resend (ours, or the HTTP layer's on a stale
  // keep-alive connection) must carry exactly the bytes of the first attempt. The body is the
  // user's own, so the bound of held answers does not apply.
  auto all = http::ReadAll(*r, 0, UINT64_MAX);
  if (!all) return std::unexpected(all.error());
  auto bytes = std::make_shared<const std::string>(std::move(*all));
  p.size = static_cast<int64_t>(bytes->size());
  p.first = std::make_shared<ViewReader>(bytes, *bytes);
  p.replay = [bytes]() -> Expected<std::shared_ptr<http::Reader>> {
    return std::make_shared<ViewReader>(bytes, *bytes);
  };
  return p;
}

namespace {

class PlaybackBody : public http::BodySource {
 public:
  explicit PlaybackBody(Playback p) : p_(std::move(p)) {}
  std::optional<uint64_t> Size() const override {
    // Tested before the cast, which would turn -1 into a huge length.
    if (p_.size < 0) return std::nullopt;
    return static_cast<uint64_t>(p_.size);
  }
  Expected<std::unique_ptr<http::Reader>> Open() const override {
    auto r = p_.replay();
    if (!r) return std::unexpected(r.error());
    // Open has to give a unique_ptr while replay gives a shared one, so this reader holds the
    // share and passes the reads on.
    struct Forward : http::Reader {
      std::shared_ptr<http::Reader> r;
      Expected<size_t> Read(char* buf, size_t n) override { return r->Read(buf, n); }
    };
    auto f = std::make_unique<Forward>();
    f->r = *r;
    return std::unique_ptr<http::Reader>(std::move(f));
  }

 private:
  Playback p_;
};

}  // namespace

std::shared_ptr<const http::BodySource> NewPlaybackBody(Playback p) {
  return std::make_shared<PlaybackBody>(std::move(p));
}

}  // namespace kivo::utils
