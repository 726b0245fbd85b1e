/*
 * Reads a written movie back through libavformat and libavcodec so tests can check it apart from
 * the writer. readMovie walks the top-level boxes by hand, then demuxes every packet to gather
 * each audio and video track's codec details, presentation span, packet count and picture times.
 * decodeAll opens the best stream of one kind and passes every decoded frame to a callback.
 * allPictures, pictureAt and soundOf build on it, turning pictures into packed RGB through toRgb
 * or collecting float sound. seekLandsAt seeks as a player does and reports the first video
 * packet's time, while Input and Decoder free their libav contexts when they leave scope.
 */
#include "Reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace vantrel::test {

namespace {

// Closes the demuxer context in its destructor, so every early return in the readers below still
// releases it.
struct Input {
    AVFormatContext* fmt = nullptr;
    ~Input() { avformat_close_input(&fmt); }
};

// Frees the decoder context in its destructor, covering every return after openDecoder.
struct Decoder {
    AVCodecContext* ctx = nullptr;
    ~Decoder() { avcodec_free_context(&ctx); }
};

// Opens the file and then probes its streams. On either failure the libav error code becomes text,
// stored in error only when error is given, and false is returned while in still closes whatever
// was opened.
bool open(const std::string& path, Input& in, std::string* error) {
    int r = avformat_open_input(&in.fmt, path.c_str(), nullptr, nullptr);
    if (r >= 0) r = avformat_find_stream_info(in.fmt, nullptr);
    if (r < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE];
        av_strerror(r, text, sizeof text);
        if (error) *error = text;
        return false;
    }
    return true;
}

// Builds a decoder from the stream's parameters; false when no decoder exists for the codec or it
// fails to open.
bool openDecoder(const AVStream* st, Decoder& d) {
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return false;
    d.ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(d.ctx, st->codecpar);
    // Giving the decoder the stream time base keeps frame timestamps in the units that decodeAll
    // later scales by the stream's time_base.
    d.ctx->pkt_timebase = st->time_base;
    d.ctx->thread_count = 1;
    return avcodec_open2(d.ctx, codec, nullptr) >= 0;
}

// Converts a decoded picture of any pixel format to RGB24 at the same size, with point sampling.
Frame toRgb(const AVFrame* f) {
    Frame out;
    out.width = f->width;
    out.height = f->height;
    out.rgb.resize(static_cast<size_t>(f->width * f->height * 3));
    SwsContext* sws =
        sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                       f->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
    uint8_t* dst[4] = {out.rgb.data(), nullptr, nullptr, nullptr};
    // Rows are packed with no padding, width*3 bytes each, which is the layout Frame::at indexes.
    int lines[4] = {f->width * 3, 0, 0, 0};
    sws_scale(sws, f->data, f->linesize, 0, f->height, dst, lines);
    sws_freeContext(sws);
    return out;
}

// The top-level boxes by type; `end` (when given) gets the end of the last whole one.
std::vector<std::string> topBoxes(const std::string& path, int64_t* end = nullptr) {
    std::vector<std::string> boxes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return boxes;
    int64_t at = 0;
    // Each box starts with a 4-byte big-endian size then a 4-byte type. The type is recorded
    // before the size is checked, so a torn last box still appears in the list. The walk stops
    // after 100000 boxes at most.
    for (int n = 0; n < 100000; ++n) {
        unsigned char head[16];
        if (fseeko(file, at, SEEK_SET) != 0 || std::fread(head, 1, 8, file) != 8) break;
        // E.g. size bytes 00 00 00 18 give a 24-byte box.
        uint64_t size = (uint64_t{head[0]} << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
        boxes.emplace_back(reinterpret_cast<char*>(head + 4), 4);
        // A size of 1 means a 64-bit big-endian size follows the type.
        if (size == 1) {
            if (std::fread(head + 8, 1, 8, file) != 8) break;
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = (size << 8) | head[i];
        }
        // Sizes below 8, 0 included, end the walk, since such a box cannot hold its own header.
        if (size < 8) break;
        // The file length is measured on every pass. at only advances past boxes that fit whole,
        // so end marks the end of the last complete box.
        if (fseeko(file, 0, SEEK_END) != 0 || ftello(file) < at + static_cast<int64_t>(size))
            break; // torn: the box runs past the end of the file
        at += static_cast<int64_t>(size);
    }
    std::fclose(file);
    if (end) *end = at;
    return boxes;
}

} // namespace

// E.g. width 64, x 2, y 1 reads bytes 198 to 200.
Rgb Frame::at(int x, int y) const {
    const size_t i = static_cast<size_t>((y * width + x) * 3);
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

// Averages every byte over all three channels; an empty frame gives 0 rather than dividing by
// zero.
double Frame::mean() const {
    double sum = 0;
    for (uint8_t v : rgb)
        sum += v;
    return rgb.empty() ? 0 : sum / static_cast<double>(rgb.size());
}

// Each channel must differ by at most tolerance; e.g. (255,20,20) against (240,40,10) with
// tolerance 24 passes.
bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

bool endsOnWholeBox(const std::string& path) {
    // Starting at -1 makes a file that cannot be opened, or has no whole box, fail the end > 0
    // check; a size error fails too.
    int64_t end = -1;
    topBoxes(path, &end);
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return !error && end > 0 && static_cast<int64_t>(size) == end;
}

MovieInfo readMovie(const std::string& path) {
    MovieInfo info;
    // Box types are read before demuxing and kept even when opening fails.
    info.brands = topBoxes(path);
    Input in;
    if (!open(path, in, &info.error)) return info;
    info.ok = true;
    // The container duration is in AV_TIME_BASE units; an unknown or non-positive one reads as 0.
    info.duration = in.fmt->duration > 0 ? static_cast<double>(in.fmt->duration) / AV_TIME_BASE : 0;
    info.tracks = static_cast<int>(in.fmt->nb_streams);
    // Maps a stream index to its TrackInfo. Streams that are neither video nor audio stay null,
    // and their packets are ignored.
    std::vector<TrackInfo*> byStream(in.fmt->nb_streams, nullptr);
    // Reserving nb_streams up front means push_back never reallocates, so the pointers kept in
    // byStream stay valid.
    info.video.reserve(in.fmt->nb_streams);
    info.audio.reserve(in.fmt->nb_streams);
    for (unsigned i = 0; i < in.fmt->nb_streams; ++i) {
        const AVCodecParameters* p = in.fmt->streams[i]->codecpar;
        TrackInfo t;
        t.codec = avcodec_get_name(p->codec_id);
        if (const char* prof = avcodec_profile_name(p->codec_id, p->profile)) t.profile = prof;
        t.width = p->width;
        t.height = p->height;
        t.rate = p->sample_rate;
        t.channels = p->ch_layout.nb_channels;
        t.bitrate = p->bit_rate;
        if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
            if (const char* pf = av_get_pix_fmt_name(static_cast<AVPixelFormat>(p->format)))
                t.pixelFormat = pf;
            t.colour = std::string(av_color_primaries_name(p->color_primaries)) + "/" +
                       av_color_transfer_name(p->color_trc) + "/" +
                       av_color_space_name(p->color_space) + "/" +
                       av_color_range_name(p->color_range);
            info.video.push_back(t);
            byStream[i] = &info.video.back();
        } else if (p->codec_type == AVMEDIA_TYPE_AUDIO) {
            info.audio.push_back(t);
            byStream[i] = &info.audio.back();
        }
    }
    // seen lets the first timed packet of each track set start and end outright instead of
    // comparing them with the zero defaults.
    std::vector<bool> seen(in.fmt->nb_streams, false);
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(in.fmt, pkt) >= 0) {
        TrackInfo* t = byStream[pkt->stream_index];
        const AVStream* st = in.fmt->streams[pkt->stream_index];
        // Packets without a presentation time are not counted and add no times.
        if (t && pkt->pts != AV_NOPTS_VALUE) {
            const double start = static_cast<double>(pkt->pts) * av_q2d(st->time_base);
            const double end = start + static_cast<double>(pkt->duration) * av_q2d(st->time_base);
            // Sound the edit list cuts (the encoder's priming) comes marked to be skipped.
            size_t skipSize = 0;
            const uint8_t* skip = av_packet_get_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, &skipSize);
            double skipped = 0;
            // Skip side data begins with a little-endian 32-bit count of samples dropped at the
            // start. E.g. 1024 at 48000 Hz moves the start 0.0213 s later.
            if (skip && skipSize >= 4 && st->codecpar->sample_rate > 0)
                skipped = static_cast<double>(skip[0] | (skip[1] << 8) | (skip[2] << 16) |
                                              (static_cast<uint32_t>(skip[3]) << 24)) /
                          st->codecpar->sample_rate;
            // start ends as the earliest shown time and end as the latest packet end, over all
            // packets.
            if (!seen[pkt->stream_index] || start + skipped < t->start) t->start = start + skipped;
            if (!seen[pkt->stream_index] || end > t->end) t->end = end;
            seen[pkt->stream_index] = true;
            ++t->packets;
            if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                t->times.push_back(start);
                if (t->settings.empty()) {
                    const std::string bytes(reinterpret_cast<const char*>(pkt->data),
                                            static_cast<size_t>(pkt->size));
                    // Searches picture packets for the x264 settings text until one is found. It
                    // runs to the next NUL, or to the packet's end when there is none.
                    const size_t x = bytes.find("x264 - core");
                    if (x != std::string::npos)
                        t->settings = bytes.substr(x, bytes.find('\0', x) - x);
                }
            }
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    // Packets of reordered pictures may come without a length; the track's own length
    // (from its edit list) then says where it ends.
    for (unsigned i = 0; i < in.fmt->nb_streams; ++i) {
        const AVStream* st = in.fmt->streams[i];
        // The stream's own length counts only when both it and the start time are known. It can
        // extend end but never shorten it.
        if (byStream[i] && st->duration > 0 && st->start_time != AV_NOPTS_VALUE)
            byStream[i]->end =
                std::max(byStream[i]->end, static_cast<double>(st->start_time + st->duration) *
                                               av_q2d(st->time_base));
    }
    // Video times were pushed in decode order, so sorting gives presentation order; audio times
    // stay empty.
    for (auto* list : {&info.video, &info.audio})
        for (auto& t : *list)
            std::sort(t.times.begin(), t.times.end());
    return info;
}

namespace {

// Decodes every packet of the first stream of a kind, handing each frame and the stream's
// time base to `each`; false when the file has no such stream to read.
template <typename Each>
bool decodeAll(const std::string& path, AVMediaType kind, Each each, int* rate = nullptr) {
    Input in;
    if (!open(path, in, nullptr)) return false;
    // A negative index means the file has no stream of that kind.
    const int index = av_find_best_stream(in.fmt, kind, -1, -1, nullptr, 0);
    if (index < 0) return false;
    Decoder d;
    if (!openDecoder(in.fmt->streams[index], d)) return false;
    // The sample rate is read from the opened decoder, before any frame is decoded.
    if (rate) *rate = d.ctx->sample_rate;
    const double base = av_q2d(in.fmt->streams[index]->time_base);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    // Hands over every frame the decoder has ready. The frame is unreffed after each call, so each
    // must copy what it keeps.
    auto drain = [&] {
        while (avcodec_receive_frame(d.ctx, f) >= 0) {
            each(f, base);
            av_frame_unref(f);
        }
    };
    while (av_read_frame(in.fmt, pkt) >= 0) {
        if (pkt->stream_index == index) {
            avcodec_send_packet(d.ctx, pkt);
            // Frames are drained after every packet, so each one is passed on as soon as the
            // decoder yields it.
            drain();
        }
        av_packet_unref(pkt);
    }
    // A null packet flushes the decoder, releasing frames it still holds back, such as reordered
    // pictures, for the last drain.
    avcodec_send_packet(d.ctx, nullptr);
    drain();
    av_frame_free(&f);
    av_packet_free(&pkt);
    return true;
}

} // namespace

std::vector<std::pair<double, Frame>> allPictures(const std::string& path) {
    std::vector<std::pair<double, Frame>> out;
    decodeAll(path, AVMEDIA_TYPE_VIDEO, [&](AVFrame* f, double base) {
        // The time is the frame's best-effort timestamp in seconds; pairs follow the decoder's
        // output order.
        out.emplace_back(static_cast<double>(f->best_effort_timestamp) * base, toRgb(f));
    });
    return out;
}

Frame pictureAt(const std::string& path, double seconds) {
    Frame shown;
    // Decodes the whole file and keeps the last picture at or before seconds, with 1e-6 s slack
    // for rounding. E.g. pictures at 0, 0.0333 and 0.0667 with seconds 0.05 give the one at
    // 0.0333. With no match an empty Frame is returned.
    for (auto& [t, frame] : allPictures(path))
        if (t <= seconds + 1e-6) shown = std::move(frame);
    return shown;
}

std::vector<float> soundOf(const std::string& path, int* rate) {
    std::vector<float> out;
    decodeAll(
        path, AVMEDIA_TYPE_AUDIO,
        [&](AVFrame* f, double) {
            const float* s = reinterpret_cast<const float*>(f->extended_data[0]);
            // Only planar float frames are kept, and only their first plane, which is the first
            // channel. Frames in any other sample format add nothing.
            if (f->format == AV_SAMPLE_FMT_FLTP) out.insert(out.end(), s, s + f->nb_samples);
        },
        rate);
    return out;
}

double seekLandsAt(const std::string& path, double seconds) {
    Input in;
    if (!open(path, in, nullptr)) return -1;
    const int v = av_find_best_stream(in.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (v < 0) return -1;
    const AVStream* st = in.fmt->streams[v];
    // Converts seconds to stream ticks, truncating; e.g. 2.0 s at a time base of 1/15360 is 30720.
    const int64_t target = static_cast<int64_t>(seconds / av_q2d(st->time_base));
    if (av_seek_frame(in.fmt, v, target, AVSEEK_FLAG_BACKWARD) < 0) return -1;
    AVPacket* pkt = av_packet_alloc();
    double at = -1;
    // The pts of the first video packet read after the seek is the answer; -1 stays when none
    // follows.
    while (av_read_frame(in.fmt, pkt) >= 0) {
        const bool found = pkt->stream_index == v;
        if (found) at = static_cast<double>(pkt->pts) * av_q2d(st->time_base);
        av_packet_unref(pkt);
        if (found) break;
    }
    av_packet_free(&pkt);
    return at;
}

} // namespace vantrel::test
