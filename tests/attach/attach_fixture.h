// Test fixture of the attachment tests: a temporary data directory, one
// session, and a small record chain of CD image records.
#ifndef TOLVO_TESTS_ATTACH_FIXTURE_H
#define TOLVO_TESTS_ATTACH_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <vadav/env.h>

#include "attach/base64.h"
#include "records/records.h"
#include "session/session.h"
#include "temp_data.h"

namespace tolvo::test {

class AttachTest : public ::testing::Test {
protected:
    AttachTest() : session(std::make_unique<LSXLsiSession>()) {}

    TempDataDir dir;
    std::unique_ptr<LSXLsiSession> session;
};

// An image header (data size given), optionally its extension (which then
// gives the size), and image segments with the given data bytes.
class ImageChain {
public:
    ImageChain(uint32_t headerSize, const std::vector<std::string>& segments, bool extension = false,
               uint32_t extensionSize = 0) {
        Add(ORVEK_SIG_IMAGEHEADER, 28, 16, headerSize);
        if (extension) Add(ORVEK_SIG_IMAGEHEADER_EXT, 20, 4, extensionSize);
        for (const std::string& s : segments) {
            record_storage& n = Add(ORVEK_SIG_IMAGESEGMENT, 12 + uint32_t(s.size()), 0, 0);
            uint16_t size = uint16_t(s.size());
            std::memcpy(n.data + 8, &size, 2);
            std::memcpy(n.data + 12, s.data(), s.size());
        }
    }
    record_storage* header() { return &nodes_.front(); }
    record_storage* at(size_t i) { return &nodes_[i]; }

private:
    record_storage& Add(uint16_t signature, uint32_t length, size_t sizeAt, uint32_t size) {
        data_.emplace_back(length + 1, '\0');
        nodes_.emplace_back();
        record_storage& n = nodes_.back();
        n.record_type = signature;
        n.record_length = length;
        n.data = data_.back().data();
        if (sizeAt) std::memcpy(n.data + sizeAt, &size, 4);
        if (nodes_.size() > 1) {
            nodes_[nodes_.size() - 2].next = &n;
            n.prev = &nodes_[nodes_.size() - 2];
        }
        return n;
    }
    std::deque<std::vector<char>> data_;
    std::deque<record_storage> nodes_;
};

}  // namespace tolvo::test

#endif
