/* The one little-endian codec for record fields and stored values. A read
 * names the bytes it needs inside a bounded range and fails when the range
 * is shorter; a write never passes the end of its buffer. Records are packed
 * little-endian whatever the host, so fields are never read through casts. */
#ifndef TOLVO_BASE_BYTES_H
#define TOLVO_BASE_BYTES_H

#include <stddef.h>
#include <string.h>

#include <vadav/types.h>

#include "base/status.h"

/* Unchecked loads and stores, for code that has checked the range itself
 * (the reader and writer below, fixed-size arrays). */
inline WORD LoadU16(const void* p) {
    const BYTE* b = static_cast<const BYTE*>(p);
    return (WORD)(b[0] | b[1] << 8);
}
inline DWORD LoadU32(const void* p) {
    const BYTE* b = static_cast<const BYTE*>(p);
    return (DWORD)b[0] | (DWORD)b[1] << 8 | (DWORD)b[2] << 16 | (DWORD)b[3] << 24;
}
inline void StoreU16(void* p, WORD v) {
    BYTE* b = static_cast<BYTE*>(p);
    b[0] = (BYTE)v;
    b[1] = (BYTE)(v >> 8);
}
inline void StoreU32(void* p, DWORD v) {
    BYTE* b = static_cast<BYTE*>(p);
    b[0] = (BYTE)v;
    b[1] = (BYTE)(v >> 8);
    b[2] = (BYTE)(v >> 16);
    b[3] = (BYTE)(v >> 24);
}

/* A bounded, read-only range of bytes: a record, a value, a buffer. Reads at
 * an offset either fit wholly or give kRecordDamaged and leave *out alone. */
class ByteView {
public:
    ByteView() = default;
    ByteView(const void* data, size_t size) : data_(static_cast<const BYTE*>(data)), size_(data ? size : 0) {}

    const BYTE* data() const { return data_; }
    size_t size() const { return size_; }
    /* True when [offset, offset + count) lies inside the range. */
    bool Has(size_t offset, size_t count) const { return offset <= size_ && count <= size_ - offset; }

    STATUS U8(size_t offset, BYTE* out) const {
        if (!Has(offset, 1)) return kRecordDamaged;
        *out = data_[offset];
        return kOK;
    }
    STATUS U16(size_t offset, WORD* out) const {
        if (!Has(offset, 2)) return kRecordDamaged;
        *out = LoadU16(data_ + offset);
        return kOK;
    }
    STATUS U32(size_t offset, DWORD* out) const {
        if (!Has(offset, 4)) return kRecordDamaged;
        *out = LoadU32(data_ + offset);
        return kOK;
    }
    STATUS Bytes(size_t offset, void* out, size_t count) const {
        if (!Has(offset, count)) return kRecordDamaged;
        if (count) memcpy(out, data_ + offset, count);
        return kOK;
    }
    /* The field, or `otherwise` when the range is too short for it. */
    BYTE U8Or(size_t offset, BYTE otherwise) const { return Has(offset, 1) ? data_[offset] : otherwise; }
    WORD U16Or(size_t offset, WORD otherwise) const {
        return Has(offset, 2) ? LoadU16(data_ + offset) : otherwise;
    }
    DWORD U32Or(size_t offset, DWORD otherwise) const {
        return Has(offset, 4) ? LoadU32(data_ + offset) : otherwise;
    }
    /* The part from offset on (empty past the end). */
    ByteView From(size_t offset) const {
        return offset <= size_ ? ByteView(data_ + offset, size_ - offset) : ByteView();
    }

private:
    const BYTE* data_ = nullptr;
    size_t size_ = 0;
};

/* A cursor over a ByteView for fields read in order. A read past the end
 * gives 0, and the reader stays failed: check ok() or status() once after a
 * group of reads. */
class ByteReader {
public:
    explicit ByteReader(ByteView view, size_t offset = 0) : view_(view), offset_(offset) {
        if (offset > view.size()) failed_ = true;
    }
    ByteReader(const void* data, size_t size, size_t offset = 0) : ByteReader(ByteView(data, size), offset) {}

    BYTE U8() { return Take(1) ? view_.data()[offset_ - 1] : 0; }
    WORD U16() { return Take(2) ? LoadU16(view_.data() + offset_ - 2) : 0; }
    DWORD U32() { return Take(4) ? LoadU32(view_.data() + offset_ - 4) : 0; }
    void Bytes(void* out, size_t count) {
        if (Take(count)) {
            if (count) memcpy(out, view_.data() + offset_ - count, count);
        } else if (count) {
            memset(out, 0, count);
        }
    }
    void Skip(size_t count) { Take(count); }
    /* Pointer to the next `count` bytes, consumed; null when they are not there. */
    const BYTE* Span(size_t count) { return Take(count) ? view_.data() + offset_ - count : nullptr; }

    bool ok() const { return !failed_; }
    STATUS status() const { return failed_ ? kRecordDamaged : kOK; }
    size_t offset() const { return offset_; }
    size_t remaining() const { return failed_ ? 0 : view_.size() - offset_; }

private:
    bool Take(size_t count) {
        if (failed_ || !view_.Has(offset_, count)) {
            failed_ = true;
            return false;
        }
        offset_ += count;
        return true;
    }

    ByteView view_;
    size_t offset_ = 0;
    bool failed_ = false;
};

/* A cursor writing fields in order into a buffer of fixed size. A write that
 * does not fit writes nothing and leaves the writer failed. */
class ByteWriter {
public:
    ByteWriter(void* data, size_t size, size_t offset = 0)
        : data_(static_cast<BYTE*>(data)), size_(data ? size : 0), offset_(offset) {
        if (offset > size_) failed_ = true;
    }

    void U8(BYTE v) {
        if (BYTE* p = Take(1)) *p = v;
    }
    void U16(WORD v) {
        if (BYTE* p = Take(2)) StoreU16(p, v);
    }
    void U32(DWORD v) {
        if (BYTE* p = Take(4)) StoreU32(p, v);
    }
    void Bytes(const void* bytes, size_t count) {
        BYTE* p = Take(count);
        if (p && count) memcpy(p, bytes, count);
    }
    void Zeros(size_t count) {
        BYTE* p = Take(count);
        if (p && count) memset(p, 0, count);
    }
    /* Moves the cursor to an absolute offset inside the buffer. */
    void Seek(size_t offset) {
        if (offset > size_)
            failed_ = true;
        else
            offset_ = offset;
    }

    bool ok() const { return !failed_; }
    STATUS status() const { return failed_ ? kBadArgument : kOK; }
    size_t offset() const { return offset_; }

private:
    BYTE* Take(size_t count) {
        if (failed_ || offset_ > size_ || count > size_ - offset_) {
            failed_ = true;
            return nullptr;
        }
        offset_ += count;
        return data_ + offset_ - count;
    }

    BYTE* data_;
    size_t size_;
    size_t offset_;
    bool failed_ = false;
};

/* Stores at an offset of a buffer of known size: false (nothing written) when
 * the field does not fit. For builders that fill a record at fixed offsets. */
inline bool PutU8(void* data, size_t size, size_t offset, BYTE v) {
    ByteWriter w(data, size, offset);
    w.U8(v);
    return w.ok();
}
inline bool PutU16(void* data, size_t size, size_t offset, WORD v) {
    ByteWriter w(data, size, offset);
    w.U16(v);
    return w.ok();
}
inline bool PutU32(void* data, size_t size, size_t offset, DWORD v) {
    ByteWriter w(data, size, offset);
    w.U32(v);
    return w.ok();
}

#endif
