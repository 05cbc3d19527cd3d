/*
 * Plays the host's side of the conversation: it loads a library, makes instances from its entry
 * and answers the requests they send back. Tests set the answers beforehand, and answer reads them
 * as requests arrive, counting each opcode in range and recording automation and edit gestures.
 * The scalar settings and counters are atomic, while lock_ covers the product string and the
 * recorded calls.
 */
#include "tools/test_host/test_host.h"

#include "tools/test_host/hosted_plugin.h"
#include "vst2/plugin_library.h"

#include <algorithm>
#include <cstring>

VstTimeInfo makeTransport(double sampleRate, double tempo, double beatPosition, bool playing)
{
    // Fields not set below stay zero, so samplePos starts at 0 whatever beatPosition is.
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
    // A failed load also drops the library held before, because library_ takes the null result.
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
    AEffect* effect = makeInstance(library_->entry());
    if (!effect)
    {
        error_ = "the plug-in declined to make an instance, or returned no VST plug-in record";
        return nullptr;
    }
    error_.clear();
    // The instance shares ownership of the library, so loading another one later does not release
    // it from under this instance.
    return std::make_unique<HostedPlugin>(*this, effect, library_);
}

void TestHost::setProductString(std::optional<std::string> product)
{
    std::lock_guard<std::mutex> guard(lock_);
    productString_ = std::move(product);
}

void TestHost::advanceTransport(int32_t frames)
{
    // The rate test also keeps the division below away from zero.
    if (!timeInfo_ || !(timeInfo_->flags & kVstTransportPlaying) || timeInfo_->sampleRate <= 0)
        return;
    timeInfo_->samplePos += frames;
    // Beats per second times seconds: at tempo 120 and 44100 Hz, 22050 frames add 2 * 0.5 = 1
    // beat.
    timeInfo_->ppqPos += timeInfo_->tempo / 60.0 * frames / timeInfo_->sampleRate;
}

std::vector<HostAutomationCall> TestHost::automationCalls() const
{
    // The copy is made under the lock, so the caller can walk it while further requests are being
    // recorded.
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

VstIntPtr TestHost::answer(AEffect*, int32_t opcode, int32_t index, VstIntPtr value, void* ptr, float opt)
{
    // Counted before the switch, so requests that fall through to the default answer are included.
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
        // Points into timeInfo_ itself, so later changes to the transport show through a pointer
        // the plug-in kept.
        return timeInfo_ ? reinterpret_cast<VstIntPtr>(&*timeInfo_) : 0;
    case audioMasterGetProductString:
        return answerProductString(ptr);
    case audioMasterGetCurrentProcessLevel:
        return processLevel_;
    case audioMasterGetSampleRate:
        // The answer is an integer, so a fractional rate is cut: 44100.5 is answered as 44100.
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
    return productString_ ? writeHostString(buffer, *productString_) : 0;
}

void TestHost::record(int32_t opcode, int32_t index, float value)
{
    std::lock_guard<std::mutex> guard(lock_);
    automationCalls_.push_back({opcode, index, value});
}
