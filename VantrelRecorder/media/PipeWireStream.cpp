/*
 * Connects to one PipeWire video node through a descriptor handed over by the desktop, and copies
 * each picture out of PipeWire's buffer on PipeWire's own thread. open() creates the thread loop,
 * context, core, registry and stream in that order and registers the static event tables with the
 * Impl as their data. From then on, callbacks run on the loop thread: a format change records the
 * sizes and asks for buffers, process() converts and delivers each buffer, and state, core-error
 * and node-removal events all lead to end(). Impl's mutex guards what the owner's thread reads,
 * and its condition variable wakes waitForPicture(). stop() sets `stopping` before it disconnects
 * and tears down, so callbacks that take the lock afterwards hand nothing on.
 */
#include "PipeWireStream.h"

#include "FramePool.h"
#include "ScreenSize.h"
#include "base/Problem.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <linux/dma-buf.h>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>

#include <cerrno>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

namespace vantrel {

namespace {

const QString endedText = QStringLiteral("The desktop stopped sharing the screen.");

// pw_init must run before any PipeWire object is made; call_once runs it exactly once, even when
// several streams are opened from different threads.
void initOnce() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// A DMA-BUF mapped for reading, with the kernel told when the read begins and ends.
struct MappedDmaBuf {
    uint8_t* base = nullptr;
    size_t length = 0;
    int fd = -1;
    // Maps the whole buffer from offset 0. When mmap fails, base stays null, so the caller must
    // test base and the destructor does nothing. The START|READ sync opens the CPU read, and the
    // destructor ends it with END|READ before unmapping.
    MappedDmaBuf(int f, size_t len) : length(len), fd(f) {
        void* p = mmap(nullptr, len, PROT_READ, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) return;
        base = static_cast<uint8_t*>(p);
        dma_buf_sync sync{DMA_BUF_SYNC_START | DMA_BUF_SYNC_READ};
        ioctl(fd, DMA_BUF_IOCTL_SYNC, &sync);
    }
    ~MappedDmaBuf() {
        if (!base) return;
        dma_buf_sync sync{DMA_BUF_SYNC_END | DMA_BUF_SYNC_READ};
        ioctl(fd, DMA_BUF_IOCTL_SYNC, &sync);
        munmap(base, length);
    }
};

} // namespace

// The state shared by the PipeWire callbacks and the owner's methods. Its address is the
// callbacks' data pointer, so it must not move while the stream lives; the unique_ptr keeps it in
// place.
struct PipeWireStream::Impl {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    pw_stream* stream = nullptr;
    spa_hook coreHook{}, registryHook{}, streamHook{};
    // The PipeWire node id of the cast; onGlobalRemove compares removed globals with it.
    uint32_t node = 0;
    Deliver deliver;
    Ended ended;

    // Guards the fields from here down except pool; they are written on the loop thread and read
    // by the owner's thread.
    mutable std::mutex lock;
    std::condition_variable wake;
    VideoDims source, out;
    AVPixelFormat pixels = AV_PIX_FMT_NONE;
    std::string formatName;
    std::string refusal; // why the stream was refused, when it was
    // `pictured` is set by the first delivered picture, `over` once by end(), and `stopping` by
    // stop(); waitForPicture waits for `pictured` or `over`.
    bool pictured = false, over = false, stopping = false;
    Counts counts;
    std::unique_ptr<FramePool> pool; // loop thread only

    ~Impl() { shutdown(); }

    // Stops PipeWire's thread and frees every PipeWire object; the counts stay readable.
    void shutdown() {
        if (loop) pw_thread_loop_stop(loop);
        if (stream) pw_stream_destroy(stream);
        if (registry) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        if (core) pw_core_disconnect(core);
        if (context) pw_context_destroy(context);
        if (loop) pw_thread_loop_destroy(loop);
        stream = nullptr;
        registry = nullptr;
        core = nullptr;
        context = nullptr;
        loop = nullptr;
        pool.reset();
    }

    // The producer's side went away: tell the owner once, unless it stops us itself.
    void end(const QString& reason) {
        // `ended` is copied under the lock but called after it is released, so the owner's
        // callback may call methods that take the same lock. `over` makes this one-shot: an error
        // followed by UNCONNECTED reports only the error.
        Ended call;
        {
            std::lock_guard guard(lock);
            if (over) return;
            over = true;
            if (!stopping) call = ended;
            wake.notify_all();
        }
        if (call) call(reason);
    }

    // Runs on the loop thread when the format is fixed. It accepts only raw BGRA or BGRx with a
    // nonzero size. `out` is what streamSize gives at scale 1.0, and copy() compares it with
    // `source` to decide whether to scale.
    void formatChanged(const spa_pod* param) {
        spa_video_info_raw info{};
        uint32_t type = 0, subtype = 0;
        if (!param) return; // cleared while stopping
        if (spa_format_parse(param, &type, &subtype) < 0 || type != SPA_MEDIA_TYPE_video ||
            subtype != SPA_MEDIA_SUBTYPE_raw || spa_format_video_raw_parse(param, &info) < 0 ||
            (info.format != SPA_VIDEO_FORMAT_BGRA && info.format != SPA_VIDEO_FORMAT_BGRx) ||
            info.size.width == 0 || info.size.height == 0) {
            // Said at once, to the desktop and to the owner, rather than after the wait for a
            // first picture.
            pw_stream_set_error(stream, -EINVAL, "unusable video format");
            {
                std::lock_guard guard(lock);
                refusal = "The screen cannot be recorded: the desktop offers its pictures in a "
                          "form the recorder cannot read.";
            }
            // Called after the guard's scope has closed, because end() takes the same
            // non-recursive mutex.
            end(QStringLiteral("The desktop offers its pictures in a form the recorder cannot read."));
            return;
        }
        {
            std::lock_guard guard(lock);
            source = {static_cast<int32_t>(info.size.width), static_cast<int32_t>(info.size.height)};
            out = streamSize(info.size.width, info.size.height, 1.0);
            pixels = info.format == SPA_VIDEO_FORMAT_BGRA ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR0;
            formatName = info.format == SPA_VIDEO_FORMAT_BGRA ? "BGRA" : "BGRx";
        }
        // Buffers in any kind of memory we can read; one picture each. Three by default: each
        // goes back as soon as it is converted, so one being drawn, one with us and one spare
        // keep the desktop going; every buffer is also mapped here (8 MB each at 1080p).
        uint8_t bytes[1024];
        // Buffer requirements: a count of 3, between 2 and 16; one data block each; and any of the
        // three memory types, as a flags bitmask.
        spa_pod_builder b = SPA_POD_BUILDER_INIT(bytes, sizeof(bytes));
        const int types = (1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_DmaBuf);
        const spa_pod* params[1];
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(3, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
            SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(types)));
        // Answers the negotiated format with these buffer requirements.
        pw_stream_update_params(stream, params, 1);
    }

    // The buffer goes back to the producer before the owner's callback runs, because the picture
    // is already a copy of our own. Counts are kept under the lock, and `deliver` is copied there
    // and called outside it, as in end().
    void process() {
        pw_buffer* b = pw_stream_dequeue_buffer(stream);
        if (!b) return;
        SampleRef picture;
        MediaTime time = MediaTime::invalid();
        bool dmabuf = false;
        // A buffer with no data block leaves `picture` null and counts as dropped.
        if (b->buffer->n_datas > 0) {
            spa_data& d = b->buffer->datas[0];
            dmabuf = d.type == SPA_DATA_DmaBuf;
            picture = copy(d, time);
        }
        pw_stream_queue_buffer(stream, b);
        Deliver call;
        {
            std::lock_guard guard(lock);
            if (!picture) {
                ++counts.dropped;
            } else {
                ++counts.pictures;
                ++(dmabuf ? counts.dmabuf : counts.shm);
                if (!stopping) call = deliver;
                pictured = true;
                wake.notify_all();
            }
        }
        if (call) call(picture, time);
    }

    // The picture in d, converted (or scaled) into a buffer of our own.
    SampleRef copy(const spa_data& d, MediaTime& time) {
        VideoDims src, dst;
        AVPixelFormat format;
        {
            std::lock_guard guard(lock);
            src = source;
            dst = out;
            format = pixels;
        }
        if (src.width <= 0 || dst.width <= 0 || !d.chunk || d.chunk->size == 0 ||
            (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED))
            return nullptr;
        std::unique_ptr<MappedDmaBuf> mapped;
        const uint8_t* base = static_cast<const uint8_t*>(d.data);
        // Shared memory is mapped by PipeWire (MAP_BUFFERS), but a DMA-BUF may come unmapped. It
        // is mapped here over mapoffset + maxsize, and base is advanced by mapoffset. `mapped`
        // lives until copy() returns, so the sync end and munmap come after the conversion.
        if (!base && d.type == SPA_DATA_DmaBuf && d.fd >= 0) {
            mapped = std::make_unique<MappedDmaBuf>(static_cast<int>(d.fd), d.maxsize + d.mapoffset);
            if (mapped->base) base = mapped->base + d.mapoffset;
        }
        if (!base) return nullptr;
        // A stride of 0 means tightly packed rows of 4 bytes per pixel; for example, 1920 wide
        // gives 7680.
        const int stride = d.chunk->stride > 0 ? d.chunk->stride : src.width * 4;
        const size_t offset = d.chunk->offset % std::max<uint32_t>(d.maxsize, 1);
        // The last row starts at offset + stride * (height - 1) and needs width * 4 bytes. For
        // 1920x1080 at stride 7680 and offset 0, that is 7680 * 1079 + 7680 = 8,294,400 bytes,
        // which must not exceed maxsize.
        if (offset + static_cast<size_t>(stride) * (src.height - 1) + src.width * 4 > d.maxsize)
            return nullptr;
        // Straight into the encoder's 4:2:0 form: one pass over PipeWire's buffer instead of
        // a copy here and a conversion in the writer. A picture scaled down stays BGRA.
        const bool scaled = src.width - dst.width > 1 || src.height - dst.height > 1;
        time = hostNow(); // when it came, not when the conversion ended
        FramePtr frame = scaled ? copyOrScale(base + offset, stride, src, dst, format, pool)
                                : toI420(base + offset, stride, src, dst, pool);
        if (!frame) return nullptr;
        return Sample::picture(std::move(frame), time, MediaTime::ratio(1, 30), true);
    }
};

namespace {

// ERROR and UNCONNECTED both lead to end(). When stop() disconnects, `stopping` is already set, so
// end() only marks `over` and does not call the owner.
void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto* impl = static_cast<PipeWireStream::Impl*>(data);
    if (state == PW_STREAM_STATE_ERROR)
        impl->end(QStringLiteral("The screen stream failed: ") + QString::fromUtf8(error ? error : ""));
    else if (state == PW_STREAM_STATE_UNCONNECTED)
        impl->end(endedText);
}

// Only the Format param matters here; formatChanged() ignores a null param, which means the format
// was cleared.
void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
    if (id == SPA_PARAM_Format) static_cast<PipeWireStream::Impl*>(data)->formatChanged(param);
}

void onProcess(void* data) {
    static_cast<PipeWireStream::Impl*>(data)->process();
}

// Only EPIPE on the core object itself means that the connection is gone.
void onCoreError(void* data, uint32_t id, int, int res, const char* message) {
    auto* impl = static_cast<PipeWireStream::Impl*>(data);
    // Errors about the connection itself end the stream; others concern single objects.
    if (id == PW_ID_CORE && res == -EPIPE)
        impl->end(QStringLiteral("The screen stream's connection was lost: ") +
                  QString::fromUtf8(message ? message : ""));
}

// The node the portal opened is removed when the desktop stops sharing, which ends the stream.
void onGlobalRemove(void* data, uint32_t id) {
    auto* impl = static_cast<PipeWireStream::Impl*>(data);
    if (id == impl->node) impl->end(endedText);
}

// Each table sets only the callbacks handled here; the rest stay null. Each version field tells
// PipeWire which struct layout it gets.
const pw_stream_events streamEvents = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = onStateChanged;
    e.param_changed = onParamChanged;
    e.process = onProcess;
    return e;
}();

const pw_core_events coreEvents = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.error = onCoreError;
    return e;
}();

const pw_registry_events registryEvents = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global_remove = onGlobalRemove;
    return e;
}();

} // namespace

PipeWireStream::PipeWireStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PipeWireStream::~PipeWireStream() {
    stop();
}

// Any throw destroys impl, whose destructor runs shutdown() and undoes whatever part was already
// built.
std::unique_ptr<PipeWireStream> PipeWireStream::open(Fd fd, uint32_t node, Deliver deliver,
                                                     Ended ended) {
    initOnce();
    auto impl = std::make_unique<Impl>();
    impl->node = node;
    impl->deliver = std::move(deliver);
    impl->ended = std::move(ended);
    const auto fail = [](const char* what) {
        return PlatformError(Problem::Kind::screenStream, {QString::fromUtf8(what)});
    };
    impl->loop = pw_thread_loop_new("vantrel.pipewire", nullptr);
    if (!impl->loop) throw fail("PipeWire cannot be used.");
    impl->context = pw_context_new(pw_thread_loop_get_loop(impl->loop), nullptr, 0);
    if (!impl->context) throw fail("PipeWire cannot be used.");
    if (pw_thread_loop_start(impl->loop) < 0) throw fail("PipeWire cannot be used.");

    // The loop thread already runs, so objects are created and given listeners under its lock
    // before it can dispatch events to them. The lock is released before each throw, because
    // shutdown() stops that thread.
    pw_thread_loop_lock(impl->loop);
    // The core owns the descriptor now, or closed it.
    impl->core = pw_context_connect_fd(impl->context, fd.release(), nullptr, 0);
    if (!impl->core) {
        pw_thread_loop_unlock(impl->loop);
        throw fail("the desktop's media server does not answer.");
    }
    pw_core_add_listener(impl->core, &impl->coreHook, &coreEvents, impl.get());
    impl->registry = pw_core_get_registry(impl->core, PW_VERSION_REGISTRY, 0);
    // Without a registry, removal of the node goes unnoticed; stream state and core errors can
    // still end the stream.
    if (impl->registry)
        pw_registry_add_listener(impl->registry, &impl->registryHook, &registryEvents, impl.get());

    impl->stream = pw_stream_new(
        impl->core, "Vantrel Recorder screen",
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                          PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!impl->stream) {
        pw_thread_loop_unlock(impl->loop);
        throw fail("the screen stream cannot be made.");
    }
    pw_stream_add_listener(impl->stream, &impl->streamHook, &streamEvents, impl.get());

    uint8_t bytes[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(bytes, sizeof(bytes));
    // The offer: BGRx first as the preferred value, with BGRA also allowed; any size from 1x1 to
    // 16384x16384, defaulting to 1920x1080; and a framerate range from 0/1 to 30/1, defaulting to
    // 30.
    spa_rectangle size{1920, 1080}, smallest{1, 1}, largest{16384, 16384};
    spa_fraction rate{30, 1}, slowest{0, 1}, fastest{30, 1};
    const spa_pod* params[1];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                               SPA_VIDEO_FORMAT_BGRA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &smallest, &largest),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &fastest)));
    // AUTOCONNECT links the stream to the given node. MAP_BUFFERS has PipeWire map memory buffers,
    // so their d.data is set.
    const int res = pw_stream_connect(
        impl->stream, PW_DIRECTION_INPUT, node,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
        params, 1);
    pw_thread_loop_unlock(impl->loop);
    if (res < 0)
        throw PlatformError(Problem::Kind::screenStream, {QString::fromUtf8(spa_strerror(res))});
    return std::unique_ptr<PipeWireStream>(new PipeWireStream(std::move(impl)));
}

// Returns false on timeout, and also when the stream ended before any picture; it returns true
// once a picture has come, even if the stream ended later.
bool PipeWireStream::waitForPicture(std::chrono::milliseconds timeout) {
    std::unique_lock guard(impl_->lock);
    return impl_->wake.wait_for(guard, timeout, [this] { return impl_->pictured || impl_->over; }) &&
           impl_->pictured;
}

std::string PipeWireStream::refusal() const {
    std::lock_guard guard(impl_->lock);
    return impl_->refusal;
}

VideoDims PipeWireStream::source() const {
    std::lock_guard guard(impl_->lock);
    return impl_->source;
}

VideoDims PipeWireStream::size() const {
    std::lock_guard guard(impl_->lock);
    return impl_->out;
}

std::string PipeWireStream::format() const {
    std::lock_guard guard(impl_->lock);
    return impl_->formatName;
}

PipeWireStream::Counts PipeWireStream::counts() const {
    std::lock_guard guard(impl_->lock);
    return impl_->counts;
}

// Sets `stopping` first, so that end() and process() no longer reach the owner. It then
// disconnects under the loop lock to avoid racing the loop thread, and shutdown() stops and joins
// that thread. A repeated call finds no loop and does nothing.
void PipeWireStream::stop() {
    {
        std::lock_guard guard(impl_->lock);
        impl_->stopping = true;
    }
    if (impl_->loop) {
        pw_thread_loop_lock(impl_->loop);
        if (impl_->stream) pw_stream_disconnect(impl_->stream);
        pw_thread_loop_unlock(impl_->loop);
    }
    impl_->shutdown();
}

} // namespace vantrel
