#include "tools/test_host/test_host.h"

#include "tools/test_host/hosted_plugin.h"
#include "tools/test_host/plugin_library.h"

#include <algorithm>
#include <cstring>

namespace
{
// A plug-in asks for the version before it has a record, and may ask more while it is being made: those
// requests go to the host whose `createInstance` is running. One instance is made at a time per process.
std::mutex constructionLock;
std::atomic<TestHost*> constructingHost{nullptr};

// Room a plug-in gives for a host string, terminator included.
constexpr size_t hostStringCapacity = 64;
} // namespace

VstTimeInfo makeTransport(double sampleRate, double tempo, double beatPosition, bool playing)
{
    VstTimeInfo info{};
    info.sampleRate = sampleRate;
    info.ppqPos = beatPosition;
    info.tempo = tempo;
    info.timeSigNumerator = 4;
    info.timeSigDenominator = 4;
    info.flags = kVstPpqPosValid | kVstTempoValid | kVstTimeSigValid | (playing ? kVstTransportPlaying : 0);
    return info;
}

TestHost::TestHost() = default;
TestHost::~TestHost() = default;

bool TestHost::load(const std::string& libraryPath)
{
    library_ = PluginLibrary::open(libraryPath, error_);
    return library_ != nullptr;
}

std::unique_ptr<HostedPlugin> TestHost::createInstance()
{
    if (!library_)
    {
        error_ = "no plug-in library loaded";
        return nullptr;
    }
    AEffect* effect = nullptr;
    {
        std::lock_guard<std::mutex> guard(constructionLock);
        constructingHost = this;
        effect = library_->entry()(&TestHost::callback);
        if (effect)
            effect->resvd1 = reinterpret_cast<VstIntPtr>(this);
        constructingHost = nullptr;
    }
    if (!effect)
    {
        error_ = "the plug-in declined to make an instance";
        return nullptr;
    }
    if (effect->magic != kEffectMagic || !effect->dispatcher)
    {
        // Not a plug-in record: nothing in it can be trusted, not even its close.
        error_ = "the entry returned something that is not a VST plug-in";
        return nullptr;
    }
    error_.clear();
    return std::make_unique<HostedPlugin>(*this, effect, library_);
}

void TestHost::setProductString(std::optional<std::string> product)
{
    std::lock_guard<std::mutex> guard(lock_);
    productString_ = std::move(product);
}

void TestHost::advanceTransport(int32_t frames)
{
    if (!timeInfo_ || !(timeInfo_->flags & kVstTransportPlaying) || timeInfo_->sampleRate <= 0)
        return;
    timeInfo_->samplePos += frames;
    timeInfo_->ppqPos += timeInfo_->tempo / 60.0 * frames / timeInfo_->sampleRate;
}

std::vector<HostAutomationCall> TestHost::automationCalls() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return automationCalls_;
}

void TestHost::clearAutomationCalls()
{
    std::lock_guard<std::mutex> guard(lock_);
    automationCalls_.clear();
}

int64_t TestHost::requestCount(int32_t opcode) const
{
    if (opcode < 0 || opcode >= static_cast<int32_t>(requestCounts_.size()))
        return 0;
    return requestCounts_[static_cast<size_t>(opcode)];
}

VstIntPtr TestHost::callback(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value, void* ptr,
                             float opt)
{
    TestHost* host =
        effect && effect->resvd1 ? reinterpret_cast<TestHost*>(effect->resvd1) : constructingHost.load();
    return host ? host->answer(opcode, index, value, ptr, opt) : 0;
}

VstIntPtr TestHost::answer(int32_t opcode, int32_t index, VstIntPtr value, void* ptr, float opt)
{
    if (opcode >= 0 && opcode < static_cast<int32_t>(requestCounts_.size()))
        ++requestCounts_[static_cast<size_t>(opcode)];
    switch (opcode)
    {
    case audioMasterVersion:
        return version_;
    case audioMasterAutomate:
        record(opcode, index, opt);
        return 0;
    case audioMasterBeginEdit:
    case audioMasterEndEdit:
        record(opcode, index, 0.0f);
        return 1;
    case audioMasterGetTime:
        lastTimeRequestFlags_ = value;
        return timeInfo_ ? reinterpret_cast<VstIntPtr>(&*timeInfo_) : 0;
    case audioMasterGetProductString:
        return answerProductString(ptr);
    case audioMasterGetCurrentProcessLevel:
        return processLevel_;
    case audioMasterGetSampleRate:
        return static_cast<VstIntPtr>(sampleRate_.load());
    case audioMasterGetBlockSize:
        return blockSize_;
    default:
        return 0;
    }
}

VstIntPtr TestHost::answerProductString(void* buffer)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!buffer || !productString_)
        return 0;
    size_t length = std::min(productString_->size(), hostStringCapacity - 1);
    std::memcpy(buffer, productString_->data(), length);
    static_cast<char*>(buffer)[length] = '\0';
    return 1;
}

void TestHost::record(int32_t opcode, int32_t index, float value)
{
    std::lock_guard<std::mutex> guard(lock_);
    automationCalls_.push_back({opcode, index, value});
}
