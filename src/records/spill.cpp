#include "records/spill.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <utility>

namespace velmaro {

namespace {

constexpr std::size_t bufferBytes = std::size_t(4) << 20;

} // namespace

SpilledWrites::SpilledWrites(std::size_t width, bool withExpected)
    : width_(width), withExpected_(withExpected) {}

SpilledWrites::~SpilledWrites() {
    if (file_ != platform::noFile) {
        (void)platform::closeFile(file_);
    }
    if (!removed_ && !path_.empty()) {
        (void)platform::removeFile(path_);
    }
}

Result<std::unique_ptr<SpilledWrites>> SpilledWrites::create(std::size_t width, bool withExpected,
                                                             const std::string& directory) {
    std::string folder = directory;
    if (folder.empty()) {
        std::error_code error;
        const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
        if (error) {
            return Status::failure("Could not find the folder for temporary files: " +
                                   error.message());
        }
        const std::u8string name = temporary.u8string();
        folder.assign(name.begin(), name.end());
    }
    std::unique_ptr<SpilledWrites> spill(new SpilledWrites(width, withExpected));
    spill->path_ = platform::joinPath(folder, "velmaro-change-XXXXXX");
    spill->file_ = platform::createUniqueFile(spill->path_);
    if (spill->file_ == platform::noFile) {
        const std::string why = platform::reason(platform::lastError());
        spill->path_.clear();
        return Status::failure("Could not make a temporary file in " + folder +
                               " for the change: " + why);
    }
    // Where the system lets an open file be removed, nothing is left behind even by a crash.
    spill->removed_ = platform::removeFile(spill->path_) == 0;
    spill->pending_.reserve(bufferBytes);
    return spill;
}

Status SpilledWrites::flushBuffer() {
    if (pending_.empty()) {
        return Status::success();
    }
    const std::size_t slot = width_ * (withExpected_ ? 2 : 1);
    if (!platform::writeAll(file_, pending_.data(), pending_.size())) {
        return Status::failure(FailureKind::Io,
                               "Could not write the temporary file of the change " + path_ + ": " +
                                   platform::reason(platform::lastError()));
    }
    written_ += std::uint32_t(pending_.size() / slot);
    pending_.clear();
    return Status::success();
}

Status SpilledWrites::add(std::int32_t number, const std::uint8_t* bytes,
                          const std::uint8_t* expected) {
    const std::size_t slot = width_ * (withExpected_ ? 2 : 1);
    if (pending_.size() + slot > bufferBytes) {
        if (Status status = flushBuffer(); !status) {
            return status;
        }
    }
    index_.push_back({number, std::uint32_t(written_ + pending_.size() / slot)});
    pending_.insert(pending_.end(), bytes, bytes + width_);
    if (withExpected_) {
        pending_.insert(pending_.end(), expected, expected + width_);
    }
    return Status::success();
}

Status SpilledWrites::finish() {
    if (Status status = flushBuffer(); !status) {
        return status;
    }
    pending_ = {};
    if (!std::is_sorted(index_.begin(), index_.end(),
                        [](const Slot& a, const Slot& b) { return a.number < b.number; })) {
        std::sort(index_.begin(), index_.end(),
                  [](const Slot& a, const Slot& b) { return a.number < b.number; });
    }
    const auto twice =
        std::adjacent_find(index_.begin(), index_.end(),
                           [](const Slot& a, const Slot& b) { return a.number == b.number; });
    if (twice != index_.end()) {
        return Status::failure(FailureKind::Refused, "The change names record " +
                                                         std::to_string(twice->number) + " twice.");
    }
    return Status::success();
}

SpilledWrites::Reader::Reader(const SpilledWrites& spill) : spill_(spill) {}

Status SpilledWrites::Reader::read(std::size_t i, const std::uint8_t*& bytes,
                                   const std::uint8_t*& expected) {
    const std::size_t slotBytes = spill_.width_ * (spill_.withExpected_ ? 2 : 1);
    const std::int64_t slot = spill_.index_[i].slot;
    if (firstSlot_ < 0 || slot < firstSlot_ || slot >= firstSlot_ + std::int64_t(slots_)) {
        // Read from this slot on, as far as the slots of the next records follow it.
        std::size_t count = 1;
        const std::size_t most = std::max<std::size_t>(1, bufferBytes / slotBytes);
        while (count < most && i + count < spill_.index_.size() &&
               std::int64_t(spill_.index_[i + count].slot) == slot + std::int64_t(count)) {
            ++count;
        }
        buffer_.resize(count * slotBytes);
        if (platform::readFull(spill_.file_, buffer_.data(), buffer_.size(),
                               slot * std::int64_t(slotBytes)) != std::int64_t(buffer_.size())) {
            firstSlot_ = -1;
            return Status::failure(
                FailureKind::Io, "Could not read the temporary file of the change " + spill_.path_ +
                                     ": " + platform::reason(platform::lastError()));
        }
        firstSlot_ = slot;
        slots_ = count;
    }
    const std::uint8_t* at = buffer_.data() + std::size_t(slot - firstSlot_) * slotBytes;
    bytes = at;
    expected = spill_.withExpected_ ? at + spill_.width_ : nullptr;
    return Status::success();
}

namespace {

class SpillCursor final : public WriteSource::Cursor {
public:
    explicit SpillCursor(const SpilledWrites& spill) : spill_(spill), reader_(spill) {}
    Result<bool> next(std::int32_t& number, const std::uint8_t*& bytes,
                      const std::uint8_t*& expected) override {
        if (at_ == spill_.size()) {
            return false;
        }
        if (Status status = reader_.read(at_, bytes, expected); !status) {
            return status;
        }
        number = spill_.number(at_++);
        return true;
    }

private:
    const SpilledWrites& spill_;
    SpilledWrites::Reader reader_;
    std::size_t at_ = 0;
};

} // namespace

Result<std::unique_ptr<WriteSource::Cursor>> SpilledWrites::cursor(const RecordFile&) const {
    return std::unique_ptr<WriteSource::Cursor>(new SpillCursor(*this));
}

ChangeBuilder::ChangeBuilder(RecordKind kind, std::string action, std::size_t inMemory)
    : inMemory_(inMemory) {
    change_.kind = kind;
    change_.action = std::move(action);
}

Status ChangeBuilder::add(std::int32_t number, std::span<const std::uint8_t> bytes,
                          std::span<const std::uint8_t> expected) {
    if (!spill_ && change_.writes.size() >= inMemory_) {
        Result<std::unique_ptr<SpilledWrites>> made =
            SpilledWrites::create(recordWidth(change_.kind), true);
        if (!made) {
            return made.error();
        }
        spill_ = std::move(*made);
        for (const RecordWrite& write : change_.writes) {
            if (Status status =
                    spill_->add(write.number, write.bytes.data(), write.expected->data());
                !status) {
                return status;
            }
        }
        change_.writes = {};
    }
    if (spill_) {
        return spill_->add(number, bytes.data(), expected.data());
    }
    change_.writes.push_back({number, std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
                              std::vector<std::uint8_t>(expected.begin(), expected.end())});
    return Status::success();
}

void ChangeBuilder::clear() {
    change_.writes = {};
    spill_.reset();
}

Result<Change> ChangeBuilder::finish() {
    Change change;
    change.kind = change_.kind;
    change.action = change_.action;
    change.writes = std::exchange(change_.writes, {});
    if (spill_) {
        if (Status status = spill_->finish(); !status) {
            spill_.reset();
            return status;
        }
        change.source = std::move(spill_);
        return change;
    }
    std::sort(change.writes.begin(), change.writes.end(),
              [](const RecordWrite& a, const RecordWrite& b) { return a.number < b.number; });
    return change;
}

} // namespace velmaro
