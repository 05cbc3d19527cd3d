// Our own AAX layer: the results, identifiers, records and constants the bridge speaks to an AAX host with.
// Only what the bridge uses is here; the values are the ones AAX hosts exchange with plug-ins.
#pragma once

#include <cstdint>

using AAX_Result = int32_t;
using AAX_CTypeID = uint32_t;
using AAX_CParamID = const char*;
using AAX_CSampleRate = float;
using AAX_CBoolean = uint8_t;

enum AAX_EError : AAX_Result
{
    AAX_SUCCESS = 0,
    AAX_ERROR_NULL_OBJECT = -20004,
    AAX_ERROR_INVALID_CHUNK_INDEX = -20006,
    AAX_ERROR_INVALID_CHUNK_ID = -20007,
    AAX_ERROR_INCORRECT_CHUNK_SIZE = -20008,
    AAX_ERROR_INVALID_PARAMETER_ID = -20011,
};

constexpr AAX_CTypeID aax_four_char(char a, char b, char c, char d)
{
    return (static_cast<AAX_CTypeID>(static_cast<unsigned char>(a)) << 24) |
           (static_cast<AAX_CTypeID>(static_cast<unsigned char>(b)) << 16) |
           (static_cast<AAX_CTypeID>(static_cast<unsigned char>(c)) << 8) |
           static_cast<AAX_CTypeID>(static_cast<unsigned char>(d));
}

// Bits of the effect category.
enum AAX_EPlugInCategory : uint32_t
{
    AAX_ePlugInCategory_SWGenerators = 0x00000800,
    AAX_ePlugInCategory_Effect = 0x00002000,
};

// Channel layouts of a stem: the layout's index in the high half, its channel count in the low half.
enum AAX_EStemFormat : uint32_t
{
    AAX_eStemFormat_Mono = 0x00000001,
    AAX_eStemFormat_Stereo = 0x00010002,
};

// What a procedure handed to a descriptor creates.
enum AAX_EProcPtrID : uint32_t
{
    AAX_eProcPtrID_Create_EffectParameters = 0,
    AAX_eProcPtrID_Create_EffectGUI = 1,
};

enum AAX_EParameterType : int32_t
{
    AAX_eParameterType_Discrete = 0,
    AAX_eParameterType_Continuous = 1,
};

// Kinds of native view a host hands the GUI; 1 and 3 are desktop windows.
enum AAX_EViewContainer_Type : int32_t
{
    AAX_eViewContainer_Type_NULL = 0,
    AAX_eViewContainer_Type_NSView = 1,
    AAX_eViewContainer_Type_UIView = 2,
    AAX_eViewContainer_Type_HWND = 3,
};

struct AAX_Point
{
    float vert = 0.0f;
    float horz = 0.0f;
};

// One saved state as the host keeps it: a header and `fSize` bytes of data. The host allocates the record
// with room for the data after the header.
struct AAX_SPlugInChunkHeader
{
    int32_t fSize;
    int32_t fVersion;
    AAX_CTypeID fManufacturerID;
    AAX_CTypeID fProductID;
    AAX_CTypeID fPlugInID;
    AAX_CTypeID fChunkID;
    unsigned char fName[32];
};

struct AAX_SPlugInChunk : AAX_SPlugInChunkHeader
{
    char fData[1];
};

// The data bytes of a chunk record, reached without indexing past the declared array.
inline char* aax_chunk_data(AAX_SPlugInChunk* chunk)
{
    return reinterpret_cast<char*>(chunk) + sizeof(AAX_SPlugInChunkHeader);
}
inline const char* aax_chunk_data(const AAX_SPlugInChunk* chunk)
{
    return reinterpret_cast<const char*>(chunk) + sizeof(AAX_SPlugInChunkHeader);
}

// One MIDI message of a block.
struct AAX_CMidiPacket
{
    uint32_t mTimestamp; // frame in the block
    uint32_t mLength;    // bytes of mData in use
    unsigned char mData[4];
    AAX_CBoolean mIsImmediate;
};

struct AAX_CMidiStream
{
    uint32_t mBufferSize; // packets in mBuffer
    AAX_CMidiPacket* mBuffer;
};
