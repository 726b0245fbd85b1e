#include "Flatten.h"

#include "Encoders.h"

#include "base/Problem.h"

#include <cstdio>
#include <vector>

namespace vantrel {

namespace {

// The half-written copy goes away unless it replaced the movie; the handles free themselves.
struct Files {
    std::string temp;
    bool written = false;
    InputPtr in;
    OutputPtr out;
    PacketPtr packet;
    std::vector<PacketPtr> last;

    ~Files() {
        out.reset(); // closes the copy before it is removed
        if (!written && !temp.empty()) std::remove(temp.c_str());
    }
};

void check(int r, Problem::Kind failure, const std::string& path) {
    if (r < 0) throw PlatformError(failure, {QString::fromStdString(path), averror(r)});
}

} // namespace

void flattenMovie(const std::string& path, MediaTime end, MediaTime shift) {
    Files f;
    f.temp = path + ".flat";
    AVFormatContext* made = nullptr;
    check(avformat_open_input(&made, ("file:" + path).c_str(), nullptr, nullptr), Problem::Kind::movieNotRead, path);
    f.in.reset(made);
    made = nullptr;
    const int r = avformat_alloc_output_context2(&made, nullptr, "mov", nullptr);
    f.out.reset(made);
    check(r, Problem::Kind::movieNotRewritten, path);
    f.packet.reset(av_packet_alloc());
    if (!f.packet) check(AVERROR(ENOMEM), Problem::Kind::movieNotRewritten, path);

    std::vector<int> map(f.in->nb_streams, -1);
    int video = -1;
    for (unsigned i = 0; i < f.in->nb_streams; ++i) {
        const AVStream* from = f.in->streams[i];
        const AVMediaType type = from->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) continue;
        AVStream* to = avformat_new_stream(f.out.get(), nullptr);
        if (!to) check(AVERROR(ENOMEM), Problem::Kind::movieNotRewritten, path);
        check(avcodec_parameters_copy(to->codecpar, from->codecpar), Problem::Kind::movieNotRewritten, path);
        to->codecpar->codec_tag = 0;
        to->time_base = from->time_base;
        to->avg_frame_rate = from->avg_frame_rate;
        if (type == AVMEDIA_TYPE_AUDIO && to->codecpar->frame_size <= 0)
            to->codecpar->frame_size = 1024; // AAC; the reader does not say
        map[i] = to->index;
        if (type == AVMEDIA_TYPE_VIDEO && video < 0) video = static_cast<int>(i);
    }
    check(avio_open(&f.out->pb, ("file:" + f.temp).c_str(), AVIO_FLAG_WRITE), Problem::Kind::movieNotRewritten, path);
    check(avformat_write_header(f.out.get(), nullptr), Problem::Kind::movieNotRewritten, path);

    // Where the movie's time 0 lies in each track: the writer moved both tracks later by
    // `shift` so that nothing started before 0 in the fragments.
    std::vector<int64_t> zero(f.in->nb_streams, 0);
    for (unsigned i = 0; i < f.in->nb_streams; ++i)
        zero[i] = av_rescale_q_rnd(shift.ns, AVRational{1, 1'000'000'000},
                                   f.in->streams[i]->time_base, AV_ROUND_NEAR_INF);

    auto put = [&](AVPacket* p) {
        const int from = p->stream_index;
        const AVRational inBase = f.in->streams[from]->time_base;
        if (p->pts != AV_NOPTS_VALUE) p->pts -= zero[from];
        if (p->dts != AV_NOPTS_VALUE) p->dts -= zero[from];
        p->stream_index = map[from];
        p->pos = -1;
        av_packet_rescale_ts(p, inBase, f.out->streams[map[from]]->time_base);
        check(av_interleaved_write_frame(f.out.get(), p), Problem::Kind::movieNotRewritten, path);
    };

    // The last packet of each track is held back: only at the end is its length known.
    // The last picture lasts until the movie's end; the sound ends there too (its last
    // frame is padded by the encoder, which the fragments do not record).
    std::vector<PacketPtr>& last = f.last;
    last.resize(f.in->nb_streams);
    std::vector<int64_t> top(f.in->nb_streams, AV_NOPTS_VALUE); // latest start seen
    for (;;) {
        const int read = av_read_frame(f.in.get(), f.packet.get());
        if (read == AVERROR_EOF) break;
        check(read, Problem::Kind::movieNotRead, path);
        const int from = f.packet->stream_index;
        if (map[from] < 0 || f.packet->pts == AV_NOPTS_VALUE) {
            av_packet_unref(f.packet.get());
            continue;
        }
        if (top[from] == AV_NOPTS_VALUE || f.packet->pts > top[from]) top[from] = f.packet->pts;
        if (last[from]) put(last[from].get());
        last[from].reset(av_packet_clone(f.packet.get()));
        av_packet_unref(f.packet.get());
        if (!last[from]) check(AVERROR(ENOMEM), Problem::Kind::movieNotRewritten, path);
    }
    for (unsigned i = 0; i < f.in->nb_streams; ++i) {
        AVPacket* p = last[i].get();
        if (!p) continue;
        const int64_t endTicks = av_rescale_q_rnd(end.ns, AVRational{1, 1'000'000'000},
                                                  f.in->streams[i]->time_base, AV_ROUND_NEAR_INF) +
                                 zero[i];
        const bool picture = static_cast<int>(i) == video;
        if (picture) {
            // The muxer ends the track's edit at this packet's end, reordered or not.
            if (endTicks > top[i]) p->duration = endTicks - p->pts;
        } else {
            const int64_t length = endTicks - p->pts;
            if (length > 0 && (p->duration <= 0 || length < p->duration)) p->duration = length;
        }
        if (p->duration <= 0) p->duration = 1;
        put(p);
    }
    check(av_write_trailer(f.out.get()), Problem::Kind::movieNotRewritten, path);
    const int closed = avio_closep(&f.out->pb);
    check(closed, Problem::Kind::movieNotRewritten, path);
    if (std::rename(f.temp.c_str(), path.c_str()) != 0) check(AVERROR(errno), Problem::Kind::movieNotRewritten, path);
    f.written = true;
}

} // namespace vantrel
