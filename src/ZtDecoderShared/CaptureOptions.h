#pragma once

// The capture settings the decoder node reads from its configuration at each capture or import
// start and the capture system applies. A plain record: empty texts, zero numbers, false flags.

#include "ZtCore/StringParams.h"
#include "ZtDecoderShared/CaptureWorkers.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zt {

struct CaptureOptions {
    std::string adapters;                        ///< the selected devices and interfaces, ";"-separated
    std::string deviceParameters;                ///< handed to the capture devices
    uint32_t bufferSizeMb = 0;                   ///< capture buffer size in MiB
    std::vector<std::string> networkRules;
    std::string packetFilter;                    ///< libpcap filter text
    bool importing = false;                      ///< drain the pipeline on stop
    bool adapterMeta = false;                    ///< name the capture adapter of each session
    uint32_t packetTimeout = 0;
    uint32_t sessionTimeout = 0;
    uint32_t sessionSizeMin = 0;
    uint32_t sessionSizeMax = 0;
    uint32_t sessionFlush = 0;
    bool parseAfterTcpClose = false;
    bool parseBlowOffValve = false;
    CaptureWorkers::Configs interfaceConfigs;
    uint32_t assemblerThreading = PCS::SINGLE_ASSEMBLER;
    std::vector<StringParams> processParams;     ///< the hosted processes
};

} // namespace zt
