/*
 * Builds uploads and connections for tests that talk to the service over loopback. RandomBytes
 * supplies repeatable audio, TUploadForm::For wraps it with a matching hash and size, and the form
 * then goes out through Upload or as the text of MultipartBody, which suits a raw socket from
 * ConnectFrom. Upload and Get turn the outcome into a TReply, so a lost connection shows as Status
 * 0. The helpers share no state.
 */
#pragma once
// What the service tests send the ringservice program: upload forms, requests and raw
// connections from chosen loopback addresses.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "online/ZNMD5.h"
#include "platform/uGlobalFunc.h"
#include "tests/fixtures/uServiceProcess.h"

namespace celdomo::test {

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, the
// same as an empty file.
inline std::string ReadText(const std::string& FileName) {
    std::ifstream in(FileName, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

inline std::string Md5Hex(const std::string& Bytes) {
    TMD5 md5;
    md5.Update(Bytes.data(), Bytes.size());
    return md5.HexDigest();
}

// The same Size and Seed give the same bytes on each run; a byte is the low eight bits of one
// draw.
inline std::string RandomBytes(size_t Size, uint32_t Seed) {
    std::mt19937 random(Seed);
    std::string out(Size, '\0');
    for (char& c : out) c = static_cast<char>(random());
    return out;
}

// The form the program sends, valid for Audio; tests change single fields.
struct TUploadForm {
    // The map keeps the fields sorted by name, one value for each, and both ways of sending follow
    // that order.
    std::map<std::string, std::string> Fields;
    std::string Audio;
    std::string FileName = "ring.mp3";

    static TUploadForm For(const std::string& Audio, const std::string& Song,
                           const std::string& Singer) {
        TUploadForm form;
        form.Audio = Audio;
        // HashName and SongSize are worked out from Audio here and do not follow later changes to
        // the Audio member.
        form.Fields = {{"ZarnuID", "0"},   {"HashName", Md5Hex(Audio)},
                       {"Song", Song},     {"Singer", Singer},
                       {"SongTime", "3"},  {"SongSize", std::to_string(Audio.size())},
                       {"SongTone", "128"}};
        return form;
    }
};

struct TReply {
    int Status = 0;  // 0: no answer
    std::string Body;
};

// The multipart body the program sends, with Boundary between the parts.
inline std::string MultipartBody(const TUploadForm& Form, const std::string& Boundary) {
    // Boundary must not occur in a value or in the audio, because nothing here checks for it.
    std::string body;
    for (const auto& [name, value] : Form.Fields) {
        body += "--" + Boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
                "\"\r\n\r\n" + value + "\r\n";
    }
    body += "--" + Boundary + "\r\nContent-Disposition: form-data; name=\"img\"; filename=\"" +
            Form.FileName + "\"\r\nContent-Type: audio/mpeg\r\n\r\n" + Form.Audio + "\r\n--" +
            Boundary + "--\r\n";
    return body;
}

inline TReply Upload(httplib::Client& Client, const TUploadForm& Form) {
    httplib::MultipartFormDataItems items;
    // The empty file name and content type make these plain form fields, unlike the img part.
    for (const auto& [name, value] : Form.Fields) items.push_back({name, value, "", ""});
    items.push_back({"img", Form.Audio, Form.FileName, "audio/mpeg"});
    auto res = Client.Post("/ringupload/upload.asp", items);
    return res ? TReply{res->status, res->body} : TReply{};
}

inline TReply Get(httplib::Client& Client, const std::string& Path) {
    auto res = Client.Get(Path.c_str());
    return res ? TReply{res->status, res->body} : TReply{};
}

// A TCP connection to the service from SourceIp (any 127.x.y.z works on loopback); -1 on
// failure.
inline int ConnectFrom(const std::string& SourceIp, int Port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    // The source port stays 0, so the kernel picks one.
    inet_pton(AF_INET, SourceIp.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(Port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding before connecting is what fixes the source address the service sees. On success the
    // caller owns the descriptor and must close it.
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A loopback port free a moment ago.
inline int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Port 0 asks the kernel for a free port, and getsockname then reads back which one it chose.
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace celdomo::test
