// A VST 2.x host of our own for tests, benchmarks and listening. It loads a plug-in library by path, makes
// instances through the library's entry, and answers their host requests from settings a test chooses: the
// VST version (2400), the product string, the transport (none by default), the process level, the sample
// rate and block size. Automation, begin-edit and end-edit requests are recorded in arrival order, and every
// request is counted. The host must outlive the instances it made.
#pragma once

#include "vst2/host_callback.h"
#include "vst2/vst2_abi.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class HostedPlugin;
class PluginLibrary;

// One automation (audioMasterAutomate), begin-edit or end-edit request as the plug-in made it.
struct HostAutomationCall
{
    int32_t opcode;
    int32_t index;
    float value; // the normalised value of an automation request, 0 for the others
};

// A transport for `TestHost::setTimeInfo`: beat position and tempo valid, 4/4, playing or stopped.
VstTimeInfo makeTransport(double sampleRate, double tempo, double beatPosition, bool playing);

class TestHost : public VstHostCallbackBase
{
public:
    static constexpr VstIntPtr defaultVersion = kVstVersion;
    static constexpr const char* defaultProductString = "Tarnwell Test Host";

    TestHost();
    ~TestHost() override;
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    // Loads the library and binds its entry; false with `error()` saying why.
    bool load(const std::string& libraryPath);
    const std::string& error() const { return error_; }

    // A new instance through the library's entry; null when nothing is loaded, when the library declines,
    // or when what it returns is not a plug-in record.
    std::unique_ptr<HostedPlugin> createInstance();

    void setVersionAnswer(VstIntPtr version) { version_ = version; }
    // None: the product-string request is answered 0 and nothing is written.
    void setProductString(std::optional<std::string> product);
    // None: the time request is answered 0. The record is handed out by pointer; change it between blocks.
    void setTimeInfo(std::optional<VstTimeInfo> timeInfo) { timeInfo_ = timeInfo; }
    std::optional<VstTimeInfo>& timeInfo() { return timeInfo_; }
    void setProcessLevel(int32_t level) { processLevel_ = level; }
    void setSampleRate(double sampleRate) { sampleRate_ = sampleRate; }
    void setBlockSize(int32_t blockSize) { blockSize_ = blockSize; }

    // Moves a playing transport on by `frames` at its sample rate; a stopped one stays where it is.
    void advanceTransport(int32_t frames);

    std::vector<HostAutomationCall> automationCalls() const;
    void clearAutomationCalls();
    // How often the plug-in made request `opcode` (0 for opcodes outside 0..63).
    int64_t requestCount(int32_t opcode) const;
    // The flags the plug-in passed with its last time request.
    VstIntPtr lastTimeRequestFlags() const { return lastTimeRequestFlags_; }

protected:
    VstIntPtr answer(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value, void* ptr,
                     float opt) override;

private:
    VstIntPtr answerProductString(void* buffer);
    void record(int32_t opcode, int32_t index, float value);

    std::shared_ptr<PluginLibrary> library_;
    std::string error_;
    std::atomic<VstIntPtr> version_{defaultVersion};
    std::atomic<int32_t> processLevel_{kVstProcessLevelRealtime};
    std::atomic<double> sampleRate_{44100.0};
    std::atomic<int32_t> blockSize_{1024};
    std::atomic<VstIntPtr> lastTimeRequestFlags_{0};
    std::optional<VstTimeInfo> timeInfo_;
    mutable std::mutex lock_; // guards the product string and the records
    std::optional<std::string> productString_{defaultProductString};
    std::vector<HostAutomationCall> automationCalls_;
    std::array<std::atomic<int64_t>, 64> requestCounts_{};
};
