#include "MovieEncoder.h"

#include "Encoders.h"
#include "PictureConverter.h"
#include "SoundFeed.h"
#include "base/Messages.h"
#include "base/Problem.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
}

#include <libyuv/convert_from.h>

#include <QFileInfo>

#include <algorithm>

#include <pthread.h>
#include <unistd.h>

namespace vantrel {

namespace {

// Pictures waiting: a few as delivered (the converter takes them at once unless starved of
// CPU), and converted up to a fifth of a second or 8 MiB, whichever is less, but always two:
// at 720p six, at 1080p two, at 4K two. A full queue refuses, and the writer counts and
// reports what it refused.
constexpr int maxQueuedPictures = 2;
constexpr int maxReadyPictures = 6;
constexpr int64_t maxReadyBytes = int64_t{8} << 20;
constexpr int minReadyPictures = 2;
constexpr int64_t maxQueuedSoundNs = 1'000'000'000;
constexpr size_t maxQueuedItems = 512;
// A key frame at least this often, whatever the encoder's own spacing.
constexpr int64_t keyEveryNs = 5'000'000'000;
// Largest picture H.264 can describe (level 6.2: 139264 macroblocks, 16384 a side here).
constexpr int64_t maxMacroblocks = 139264;
constexpr int maxSide = 16384;

struct FreePool {
    void operator()(AVBufferPool* pool) const { av_buffer_pool_uninit(&pool); }
};
using BufferPoolPtr = std::unique_ptr<AVBufferPool, FreePool>;

} // namespace

// Members are freed in the reverse of this order: packets and pictures before the hardware
// contexts, and the muxer (closing its file) last.
struct MovieEncoder::Codecs {
    OutputPtr fmt;
    bool opened = false; // fmt->pb is open
    AVStream* vst = nullptr;
    AVStream* ast = nullptr;
    PictureConverter converter;
    BufferPtr hwDevice;
    BufferPtr hwFrames;
    VideoDims dims{0, 0};  // of the 4:2:0 pictures
    BufferPoolPtr pictures; // their buffers, reused (converter thread)
    FramePtr nv12;          // the NV12 form for a hardware encoder
    // The last picture converted and the buffer it came from, held so that buffer cannot be
    // reused meanwhile: the same picture again (a still screen's repeats) is not converted
    // again. Converter thread.
    FramePtr converted;
    BufferPtr convertedFrom;
    const uint8_t* convertedData = nullptr;
    std::unique_ptr<SoundFeed> sound;
    PacketPtr packet;
    int64_t lastPts = AV_NOPTS_VALUE;
    int64_t lastKeyNs = 0;
    bool keyed = false;
    // How much later than the movie's own timeline both tracks are written, in the video's
    // and in the sound's time base (see settleShift).
    int64_t shiftVideo = 0, shiftSound = 0;
    bool shifted = false;
    int64_t written = 0; // packets in the file
    std::deque<PacketPtr> heldSound;
    PacketPtr heldPicture; // the latest picture's packet, until its length is known
    // What the encoder is doing, for the failure it may meet.
    enum class Step { write, encodePicture, encodeSound } step = Step::write;
};

MovieEncoder::MovieEncoder(const Setup& setup, Failure failure)
    : c_(std::make_unique<Codecs>()),
      name_(QFileInfo(QString::fromStdString(setup.path)).fileName().toStdString()),
      path_(setup.path), tuning_(setup.tuning), failure_(std::move(failure)) {
    // A throw on the way frees whatever was made: every handle is held by a member.
    if (setup.video) {
        const VideoDims given = *setup.video;
        // 4:2:0 needs even sizes: an odd picture loses its last column or row.
        const VideoDims dims{given.width & ~1, given.height & ~1};
        const int64_t mbs = ((int64_t{dims.width} + 15) / 16) * ((int64_t{dims.height} + 15) / 16);
        if (dims.width >= 2 && dims.height >= 2 && given.width <= maxSide &&
            given.height <= maxSide && mbs <= maxMacroblocks) {
            video_ =
                openPictureEncoder(dims, setup.bitrate, setup.tuning, c_->hwDevice, c_->hwFrames);
        }
        if (!video_)
            throw Problem(Problem::Kind::pictureNotEncodable,
                          {QString::number(given.width), QString::number(given.height)});
        c_->dims = dims;
        const int size = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, dims.width, dims.height, 32);
        c_->pictures.reset(size > 0 ? av_buffer_pool_init(size, nullptr) : nullptr);
        if (!c_->pictures) throw Problem(Problem::Kind::fileNotStarted);
        readyLimit_ = static_cast<int>(
            std::clamp<int64_t>(maxReadyBytes / size, minReadyPictures, maxReadyPictures));
    }
    if (setup.audio) {
        audio_ = openSoundEncoder(*setup.audio);
        if (!audio_)
            throw Problem(Problem::Kind::soundNotEncodable);
        priming_ = audio_->initial_padding;
        c_->sound =
            std::make_unique<SoundFeed>(audio_->sample_rate, audio_->ch_layout.nb_channels,
                                        audio_->frame_size > 0 ? audio_->frame_size : 1024,
                                        [this](AVFrame* f) { return send(Kind::audio, f); });
    }
    if (!video_ && !audio_)
        throw Problem(Problem::Kind::fileNotStarted);

    AVFormatContext* fmt = nullptr;
    const int made = avformat_alloc_output_context2(&fmt, nullptr, "mov", nullptr);
    c_->fmt.reset(fmt);
    if (made < 0 || !c_->fmt)
        throw PlatformError(Problem::Kind::fileNotMade, {QString::fromStdString(name_)});
    if (video_) {
        c_->vst = avformat_new_stream(c_->fmt.get(), nullptr);
        if (!c_->vst || avcodec_parameters_from_context(c_->vst->codecpar, video_.get()) < 0)
            throw Problem(Problem::Kind::fileNotStarted);
        c_->vst->time_base = video_->time_base;
        c_->vst->avg_frame_rate = {30, 1};
    }
    if (audio_) {
        c_->ast = avformat_new_stream(c_->fmt.get(), nullptr);
        if (!c_->ast || avcodec_parameters_from_context(c_->ast->codecpar, audio_.get()) < 0)
            throw Problem(Problem::Kind::fileNotStarted);
        c_->ast->time_base = audio_->time_base;
    }
    c_->packet.reset(av_packet_alloc());
    if (!c_->packet) throw Problem(Problem::Kind::fileNotStarted);

    // "file:" keeps a colon in a folder name from reading as a protocol.
    int r = avio_open(&c_->fmt->pb, ("file:" + setup.path).c_str(), AVIO_FLAG_WRITE);
    if (r < 0)
        throw PlatformError(Problem::Kind::fileNotCreated, {QString::fromStdString(setup.path), averror(r)});
    c_->opened = true;
    AVDictionary* options = nullptr;
    // A fragment every quarter second of movie (tuning_.fragment), key picture or not, each
    // flushed to disk at once: a crash loses only the fragment being gathered and what the
    // encoders still hold, under a second in all, from the first seconds on. A fragment
    // need not start at a key picture: the movie is read from its start, and the finished
    // movie is rewritten plain (flattenMovie).
    av_dict_set(&options, "movflags", "empty_moov+default_base_moof+frag_discont", 0);
    av_dict_set_int(&options, "frag_duration", std::max<int64_t>(1, tuning_.fragment.count()), 0);
    av_dict_set(&options, "flush_packets", "1", 0);
    // The tracks are placed by their own times (frag_discont): nothing may move them,
    // and fragments carry no edit list.
    av_dict_set(&options, "avoid_negative_ts", "disabled", 0);
    av_dict_set(&options, "use_editlist", "0", 0);
    r = avformat_write_header(c_->fmt.get(), &options);
    av_dict_free(&options);
    if (r < 0) {
        ::unlink(setup.path.c_str());
        throw PlatformError(Problem::Kind::fileNotOpened, {QString::fromStdString(name_), averror(r)});
    }
    noteKept();
    if (!video_) settleShift(AV_NOPTS_VALUE);
    thread_ = std::thread([this] { run(); });
    converter_ = std::thread([this] { convertLoop(); });
}

MovieEncoder::~MovieEncoder() {
    stop(true);
}

MovieEncoder::Offer MovieEncoder::offer(SampleRef sample, Kind kind, MediaTime at, bool exact) {
    const bool picture = kind == Kind::video;
    const int64_t soundNs = !picture && sample->duration().valid ? sample->duration().ns : 0;
    {
        std::unique_lock guard(lock_);
        auto full = [&] {
            return items_.size() >= maxQueuedItems ||
                   (picture ? queuedPictures_ >= maxQueuedPictures
                            : queuedSoundNs_ >= maxQueuedSoundNs);
        };
        if (tuning_.waitForRoom)
            room_.wait(guard, [&] { return closing_ || abandoning_ || failed_.load() || !full(); });
        if (closing_ || abandoning_ || failed_.load()) return Offer::closed;
        if (full()) return Offer::full;
        items_.push_back({std::move(sample), kind, at, exact, nullptr});
        if (picture)
            ++queuedPictures_;
        else
            queuedSoundNs_ += soundNs;
    }
    wake_.notify_one();
    if (picture) readyRoom_.notify_all(); // a converter waiting for room may let go its held source
    return Offer::taken;
}

void MovieEncoder::convertLoop() {
    pthread_setname_np(pthread_self(), "vantrel.convert");
    for (;;) {
        Item item;
        {
            std::unique_lock guard(lock_);
            wake_.wait(guard, [this] { return abandoning_ || closing_ || !items_.empty(); });
            if (abandoning_) return;
            if (items_.empty()) { // closing, and everything offered is passed on
                converted_ = true;
                break;
            }
            item = std::move(items_.front());
            items_.pop_front();
            if (item.kind == Kind::video) --queuedPictures_;
        }
        room_.notify_all();
        const bool picture = item.kind == Kind::video;
        if (picture && !failed_.load()) {
            item.picture = convert(*item.sample);
            item.sample.reset(); // back to its source
        }
        {
            std::unique_lock guard(lock_);
            while (!(abandoning_ || !picture || readyPictures_ < readyLimit_)) {
                // The held source only spares converting it again if it comes again: once
                // another picture waits behind it, it is of no more use.
                if (c_->convertedFrom && newerPictureWaiting()) {
                    FramePtr converted = std::move(c_->converted);
                    BufferPtr from = std::move(c_->convertedFrom);
                    guard.unlock(); // its source may take locks of its own to get it back
                    converted.reset();
                    from.reset();
                    guard.lock();
                    continue;
                }
                readyRoom_.wait(guard);
            }
            if (abandoning_) return;
            ready_.push_back(std::move(item));
            if (picture) ++readyPictures_;
        }
        readyWake_.notify_one();
    }
    readyWake_.notify_all();
}

bool MovieEncoder::newerPictureWaiting() const {
    for (const Item& item : items_) {
        if (item.kind != Kind::video || !item.sample) continue;
        const AVFrame* f = item.sample->frame();
        if (!f || !f->buf[0] || f->buf[0]->buffer != c_->convertedFrom->buffer ||
            f->data[0] != c_->convertedData)
            return true;
    }
    return false;
}

FramePtr MovieEncoder::convert(const Sample& sample) {
    const AVFrame& in = *sample.frame();
    // Already the encoder's picture (the Wayland screen feed makes it so): taken as it is,
    // since its source does not need the buffer back.
    if (sample.holdable() && in.format == AV_PIX_FMT_YUV420P && in.width == c_->dims.width &&
        in.height == c_->dims.height && in.buf[0])
        return FramePtr(av_frame_clone(&in));
    if (c_->converted && c_->convertedFrom && in.buf[0] &&
        in.buf[0]->buffer == c_->convertedFrom->buffer && in.data[0] == c_->convertedData)
        return FramePtr(av_frame_clone(c_->converted.get()));
    c_->converted.reset();
    c_->convertedFrom.reset();
    FramePtr out(av_frame_alloc());
    if (!out) return nullptr;
    out->format = AV_PIX_FMT_YUV420P;
    out->width = c_->dims.width;
    out->height = c_->dims.height;
    out->buf[0] = av_buffer_pool_get(c_->pictures.get());
    if (!out->buf[0] ||
        av_image_fill_arrays(out->data, out->linesize, out->buf[0]->data, AV_PIX_FMT_YUV420P,
                             out->width, out->height, 32) < 0 ||
        !c_->converter.convert(in, *out))
        return nullptr; // unreadable: skipped
    // Kept only while someone else holds the source too (a paced feed repeating its last
    // picture): when the delivered sample is its only holder, nothing can bring it again,
    // and keeping it would hold a grab buffer back for nothing.
    if (in.buf[0] && av_buffer_get_ref_count(in.buf[0]) > 1) {
        c_->convertedFrom.reset(av_buffer_ref(in.buf[0]));
        c_->convertedData = in.data[0];
        if (c_->convertedFrom) c_->converted.reset(av_frame_clone(out.get()));
    }
    return out;
}

void MovieEncoder::run() {
    pthread_setname_np(pthread_self(), "vantrel.encode");
    for (;;) {
        Item item;
        {
            std::unique_lock guard(lock_);
            readyWake_.wait(guard, [this] { return abandoning_ || converted_ || !ready_.empty(); });
            if (abandoning_) return;
            if (ready_.empty()) break; // closing, and everything taken is done
            item = std::move(ready_.front());
            ready_.pop_front();
            if (item.kind == Kind::video)
                --readyPictures_;
            else if (item.sample->duration().valid)
                queuedSoundNs_ -= item.sample->duration().ns;
        }
        readyRoom_.notify_all();
        room_.notify_all();
        if (!failed_.load()) process(item);
    }
    if (failed_.load()) return;
    // The last fragment holds samples already taken: losing it is a failed append too.
    const int r = finalize();
    if (r < 0) fail(video_ ? Kind::video : Kind::audio, r);
}

void MovieEncoder::process(Item& item) {
    const int r = item.kind == Kind::video ? encodePicture(item) : encodeSound(item);
    if (r < 0) fail(item.kind, r);
}

int MovieEncoder::encodePicture(Item& item) {
    if (tuning_.pictureDelay.count() > 0) std::this_thread::sleep_for(tuning_.pictureDelay);
    AVFrame* picture = item.picture.get();
    c_->step = Codecs::Step::encodePicture;
    if (!picture) return 0; // unreadable: skipped
    int r = 0;

    int64_t pts = av_rescale_rnd(item.at.ns, pictureTimeBase.den,
                                 1'000'000'000LL * pictureTimeBase.num, AV_ROUND_NEAR_INF);
    if (c_->lastPts != AV_NOPTS_VALUE && pts <= c_->lastPts) pts = c_->lastPts + 1;
    c_->lastPts = pts;
    picture->pts = pts;
    picture->pict_type = AV_PICTURE_TYPE_NONE;
    if (!c_->keyed || item.at.ns - c_->lastKeyNs >= keyEveryNs) {
        picture->pict_type = AV_PICTURE_TYPE_I;
        c_->lastKeyNs = item.at.ns;
        c_->keyed = true;
    }
    if (!c_->hwFrames) return send(Kind::video, picture);

    if (!c_->nv12) {
        FramePtr nv12(av_frame_alloc());
        if (!nv12) return AVERROR(ENOMEM);
        nv12->format = AV_PIX_FMT_NV12;
        nv12->width = picture->width;
        nv12->height = picture->height;
        if ((r = av_frame_get_buffer(nv12.get(), 0)) < 0) return r;
        c_->nv12 = std::move(nv12);
    }
    if ((r = av_frame_make_writable(c_->nv12.get())) < 0) return r;
    libyuv::I420ToNV12(picture->data[0], picture->linesize[0], picture->data[1],
                       picture->linesize[1], picture->data[2], picture->linesize[2],
                       c_->nv12->data[0], c_->nv12->linesize[0], c_->nv12->data[1],
                       c_->nv12->linesize[1], picture->width, picture->height);
    FramePtr hw(av_frame_alloc());
    if (!hw) return AVERROR(ENOMEM);
    r = av_hwframe_get_buffer(c_->hwFrames.get(), hw.get(), 0);
    if (r >= 0) r = av_hwframe_transfer_data(hw.get(), c_->nv12.get(), 0);
    if (r >= 0) {
        hw->pts = pts;
        hw->pict_type = picture->pict_type;
        r = send(Kind::video, hw.get());
    }
    return r;
}

int MovieEncoder::encodeSound(const Item& item) {
    c_->step = Codecs::Step::encodeSound;
    return c_->sound->add(*item.sample, item.at, item.exact);
}

int MovieEncoder::send(Kind kind, AVFrame* frame) {
    const bool picture = kind == Kind::video;
    AVCodecContext* codec = picture ? video_.get() : audio_.get();
    c_->step = picture ? Codecs::Step::encodePicture : Codecs::Step::encodeSound;
    int r = avcodec_send_frame(codec, frame);
    while (r >= 0) {
        r = avcodec_receive_packet(codec, c_->packet.get());
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
        if (r < 0) return r;
        r = write(c_->packet.get(), kind);
    }
    return r;
}

int MovieEncoder::put(AVPacket* packet, Kind kind) {
    const bool picture = kind == Kind::video;
    AVStream* st = picture ? c_->vst : c_->ast;
    const int64_t shift = picture ? c_->shiftVideo : c_->shiftSound;
    if (packet->pts != AV_NOPTS_VALUE) packet->pts += shift;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts += shift;
    av_packet_rescale_ts(packet, picture ? video_->time_base : audio_->time_base, st->time_base);
    packet->stream_index = st->index;
    c_->step = Codecs::Step::write;
    int r = av_write_frame(c_->fmt.get(), packet);
    av_packet_unref(packet);
    if (r >= 0) ++c_->written;
    if (r >= 0 && c_->fmt->pb->error < 0) r = c_->fmt->pb->error;
    if (r >= 0) noteKept();
    return r;
}

void MovieEncoder::noteKept() {
    // Packets are flushed as they are written, and the muxer writes a fragment whole within
    // one packet's write: once flushed without error, the file ends on a fragment's end.
    AVIOContext* pb = c_->fmt->pb;
    avio_flush(pb);
    if (pb->error >= 0) kept_ = avio_tell(pb);
}

void MovieEncoder::cutBack() {
    if (!c_ || !c_->fmt) return;
    // The buffer may still hold the torn fragment's tail: closing writes or drops it, and
    // the file is then cut to what was whole, so it plays to its last fragment.
    if (c_->opened) {
        avio_closep(&c_->fmt->pb);
        c_->opened = false;
    }
    if (kept_ > 0 && ::truncate(path_.c_str(), kept_) != 0) {
        // Nothing more can be done for a file that cannot even be cut.
    }
}

void MovieEncoder::settleShift(int64_t firstPictureDts) {
    // Fragments hold no edit list, so nothing may start before 0: the sound's priming and
    // the pictures' reordering delay are met by moving both tracks later by the same time.
    const AVRational soundBase = audio_ ? audio_->time_base : AVRational{1, 48000};
    const int64_t priming = av_rescale_q(priming_, soundBase, pictureTimeBase);
    const int64_t reorder = firstPictureDts == AV_NOPTS_VALUE ? 0 : -firstPictureDts;
    c_->shiftVideo = video_ ? std::max<int64_t>({priming, reorder, 0}) : 0;
    c_->shiftSound = video_ ? av_rescale_q(c_->shiftVideo, pictureTimeBase, soundBase) : priming_;
    c_->shifted = true;
}

bool MovieEncoder::empty() const {
    return c_->written == 0;
}

MediaTime MovieEncoder::soundFilled() const {
    if (!c_->sound || !audio_) return MediaTime::zero();
    return MediaTime::ratio(c_->sound->filled(), audio_->sample_rate);
}

MediaTime MovieEncoder::soundDropped() const {
    if (!c_->sound || !audio_) return MediaTime::zero();
    return MediaTime::ratio(c_->sound->dropped(), audio_->sample_rate);
}

MediaTime MovieEncoder::shift() const {
    if (video_) return MediaTime::ratio(c_->shiftVideo * pictureTimeBase.num, pictureTimeBase.den);
    return audio_ ? MediaTime::ratio(priming_, audio_->sample_rate) : MediaTime::zero();
}

int MovieEncoder::write(AVPacket* packet, Kind kind) {
    if (packet->duration <= 0 && kind == Kind::video) packet->duration = pictureTimeBase.den / 30;
    if (!c_->shifted) {
        if (kind == Kind::audio) {
            // Sound waits until the first picture settles where the tracks start.
            PacketPtr held(av_packet_clone(packet));
            av_packet_unref(packet);
            if (!held) return AVERROR(ENOMEM);
            c_->heldSound.push_back(std::move(held));
            return 0;
        }
        settleShift(packet->dts);
    }
    int r = kind == Kind::video ? holdPicture(packet) : put(packet, kind);
    if (r < 0) return r;
    return putHeld();
}

int MovieEncoder::holdPicture(AVPacket* packet) {
    // A fragment may end on any picture, and the muxer then writes that picture's length as
    // its packet says; a next picture decoded earlier than that end is moved after it and
    // loses its presentation time (shown out of order, or dropped). The true length is the
    // step to the next picture's decoding time, known once that one leaves the encoder.
    PacketPtr previous = std::move(c_->heldPicture);
    c_->heldPicture.reset(av_packet_clone(packet));
    av_packet_unref(packet);
    if (!c_->heldPicture) return AVERROR(ENOMEM);
    if (!previous) return 0;
    const int64_t step = c_->heldPicture->dts - previous->dts;
    if (previous->dts != AV_NOPTS_VALUE && c_->heldPicture->dts != AV_NOPTS_VALUE && step > 0)
        previous->duration = step;
    return put(previous.get(), Kind::video);
}

int MovieEncoder::putHeldPicture() {
    PacketPtr last = std::move(c_->heldPicture);
    return last ? put(last.get(), Kind::video) : 0;
}

int MovieEncoder::putHeld() {
    while (!c_->heldSound.empty()) {
        PacketPtr held = std::move(c_->heldSound.front());
        c_->heldSound.pop_front();
        const int r = put(held.get(), Kind::audio);
        if (r < 0) return r;
    }
    return 0;
}

int MovieEncoder::finalize() {
    int r = 0;
    if (video_) {
        r = send(Kind::video, nullptr);
        if (r >= 0) r = putHeldPicture();
        if (r < 0) return r;
    }
    if (audio_) {
        r = c_->sound->finish(end_);
        if (r >= 0) r = send(Kind::audio, nullptr);
        if (r < 0) return r;
    }
    if (!c_->shifted) settleShift(AV_NOPTS_VALUE); // no picture ever came out
    if ((r = putHeld()) < 0) return r;
    c_->step = Codecs::Step::write;
    r = av_write_trailer(c_->fmt.get());
    if (r >= 0 && c_->fmt->pb->error < 0) r = c_->fmt->pb->error;
    const int closed = avio_closep(&c_->fmt->pb);
    c_->opened = false;
    return r < 0 ? r : closed;
}

void MovieEncoder::fail(Kind kind, int error) {
    const bool writing = c_->step == Codecs::Step::write;
    const Problem::Kind failure = writing ? Problem::Kind::fileNotWritten
                            : c_->step == Codecs::Step::encodePicture ? Problem::Kind::pictureNotEncoded
                                                                      : Problem::Kind::soundNotEncoded;
    const QString description =
        failureText(failure, {QString::fromStdString(name_), averror(error)});
    {
        std::lock_guard guard(lock_);
        if (error_.isEmpty()) error_ = description;
    }
    if (writing) cutBack();
    failed_.store(true);
    room_.notify_all();
    if (!reported_.exchange(true) && failure_) failure_(kind, description);
}

void MovieEncoder::stop(bool abandoning) {
    {
        std::lock_guard guard(lock_);
        if (abandoning)
            abandoning_ = true;
        else
            closing_ = true;
    }
    wake_.notify_all();
    room_.notify_all();
    readyWake_.notify_all();
    readyRoom_.notify_all();
    if (converter_.joinable()) converter_.join();
    if (thread_.joinable()) thread_.join();
}

void MovieEncoder::close(MediaTime end) {
    {
        std::lock_guard guard(lock_);
        end_ = end;
    }
    stop(false);
    if (failed_.load()) {
        const QString text = error();
        if (text.isEmpty()) throw Problem(Problem::Kind::notFinished);
        throw PlatformError(text);
    }
}

QString MovieEncoder::error() const {
    std::lock_guard guard(lock_);
    return error_;
}

void MovieEncoder::abandon() {
    stop(true);
    if (c_ && c_->fmt && c_->opened) {
        avio_closep(&c_->fmt->pb); // what was flushed stays readable
        c_->opened = false;
    }
}

} // namespace vantrel
