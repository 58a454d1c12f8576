#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decoders/uDecoderModule.h"
#include "decoders/uMediaObject.h"

namespace celdomo {

struct TPacketIndexEntry {
    int64_t Offset = 0;  // file offset of the packet's first byte
    int32_t Time = 0;    // ms from the start of the song
};

// One payload of a data packet, as located by the packet parser.
struct TASFPayload {
    uint8_t Stream = 0;         // stream number (low 7 bits)
    uint32_t ObjectOffset = 0;  // offset of this fragment inside its media object
    uint32_t Offset = 0;        // where the payload data lies in the packet
    uint32_t Length = 0;
    bool Compressed = false;  // replicated-data length 1: a group of whole media objects
    bool HasTime = false;     // replicated data of 8 bytes or more, or a group's time
    uint32_t PresentationTime = 0;
};

struct TASFPacket {
    uint32_t SendTime = 0;
    uint16_t Duration = 0;
    uint32_t PayloadCount = 0;
    std::array<TASFPayload, 64> Payloads;
};

// Locates the payloads of one data packet of PacketSize bytes. Payloads whose length would
// run past the packet end the walk. Warn sends the parser's warnings to DebugTrace.
// False when even the packet header does not fit.
bool ParseASFPacket(const uint8_t* Data, uint32_t PacketSize, bool Warn, TASFPacket& Packet);

// Windows Media Audio songs: the ASF container is parsed here; the payloads of the audio
// stream go, in order, to the WMA decoding object, which returns 16-bit PCM.
// Threading: not thread-safe, no lock of its own (see TDecoderModule).
class TWMADecoder : public TDecoderModule {
public:
    static constexpr uint32_t kOutBufferSize = 300000;

    TWMADecoder();
    ~TWMADecoder() override;
    TWMADecoder(const TWMADecoder&) = delete;
    TWMADecoder& operator=(const TWMADecoder&) = delete;

    bool Open(const std::string& FileName, bool OpenShared) override;
    void Close() override;
    void Seek(double Percent) override;
    int32_t GetPosition() override;
    bool Read(void* Buffer, uint32_t& Size) override;

    // Seeks to the sample: decodes from the packet before the one that holds the target and
    // drops the sound before it. A packet's sound begins on the codec frame its first object's
    // presentation time falls nearest to, as ASF stores times in whole ms. (WMA v1 fills some
    // bands with noise from a generator that runs on from the song's start: those bands differ
    // from a decode from the start after any seek.)
    bool SeekToFrame(int64_t Frame) override;
    bool CanSeekToFrame() const override;

    // What the header parse found, for tools and tests.
    const std::vector<TPacketIndexEntry>& PacketIndex() const { return FPacketIndex; }
    int64_t FirstPacketOffset() const { return FFirstPacketOffset; }
    uint32_t PacketSize() const { return FPacketSize; }
    uint64_t TotalPackets() const { return FTotalPackets; }
    int64_t PacketNo() const { return FPacketNo; }
    // File offset of the next packet to read; -1 when closed.
    int64_t NextPacketOffset() const;

private:
    bool GetDecoderDMO();
    bool ParseASFHeader(bool OpenShared);
    bool ReadPacket();
    void BuildPacketIndex();
    bool SetupDMOTypes();
    // Hands one payload to the decoding object and takes what it returns.
    bool DecodePayload(const uint8_t* Payload, uint32_t PayloadLength);
    // Moves decoded PCM from the decoding object into the free end of FOutBuffer.
    bool TakeOutput();
    // Decodes the rest of the current packet, or the next one. False at the end of the
    // data or when the decoding object fails.
    bool Refill();
    void ResetDecoding();
    // Samples per channel of one codec frame (WMA v1 and v2); 0 for other codecs.
    int32_t CodecFrameSamples() const;
    // The first frame of the sound that decoding from index packet At gives.
    int64_t PacketFrame(size_t At) const;

    std::unique_ptr<uint8_t[]> FOutBuffer;
    uint32_t FOutPos = 0;
    uint32_t FOutLen = 0;
    std::vector<TPacketIndexEntry> FPacketIndex;
    std::vector<uint8_t> FPacketBuffer;
    TASFPacket FPacket;
    uint32_t FNextPayload = 0;    // next payload of FPacket to decode
    uint32_t FSubPayloadPos = 0;  // bytes of that payload already decoded
    bool FOutputPending = false;  // the decoding object holds output that did not fit
    int64_t FPacketNo = 0;
    uint64_t FTotalPackets = 0;
    uint64_t FPlayDuration = 0;  // 100-ns units
    uint32_t FPreroll = 0;       // ms
    uint32_t FMinPacketSize = 0;
    uint32_t FPacketSize = 0;
    uint32_t FMaxBitrate = 0;
    int64_t FFirstPacketOffset = 0;
    int64_t FDataEnd = 0;  // end of the data object's packets (bounded by the file)
    uint8_t FAudioStream = 0;
    TWaveFormatEx FWaveFormat;
    std::array<uint8_t, 10> FWaveExtra{};
    std::unique_ptr<TMediaObject> FDMO;
    bool FSyncPoint = true;
    bool FDrained = false;  // the end of the data was signalled to the decoding object
};

}  // namespace celdomo
