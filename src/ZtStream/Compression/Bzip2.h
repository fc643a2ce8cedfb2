#pragma once

#include "ZtStream/Compression/Compressor.h"

namespace zt {

// One bzip2 stream over libbz2.
class Bzip2 : public Compressor {
public:
    Bzip2() = default;

    std::unique_ptr<Compressor> clone() const override;
    bool compress(const std::string& source, std::string& target) override;
    bool decompress(const std::string& source, std::string& target) override;

    int getWorkFactor() const { return _workFactor; }
    void setWorkFactor(int workFactor) { _workFactor = workFactor; }

private:
    int _workFactor = 30;
};

} // namespace zt
