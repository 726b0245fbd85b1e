// Offline encoding cost: camera 1280×720 with sound and a screen 1920×1080 through two
// movie writers, against the ffmpeg program encoding the same raw pictures and sound with
// the same encoder settings, measured in the same run. Prints CPU seconds per second of
// movie and the ratio ours/ffmpeg (goal: at most 1.0). Run it pinned to two cores.
#include "Bench.h"
#include "take/MovieWriter.h"
#include "take/Speed.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <fstream>

using namespace vantrel;
using namespace vantrel::bench;

namespace {

// Writes each picture's rows without linesize padding, width × 4 bytes each, as tightly packed
// BGRA for ffmpeg's rawvideo. The frames must be BGRA; for example, 15 camera pictures make
// 15·1280·720·4 = 55,296,000 bytes.
void writeRaw(const std::string& path, const std::vector<SampleRef>& frames) {
    std::ofstream out(path, std::ios::binary);
    for (const auto& s : frames) {
        const AVFrame* f = s->frame();
        for (int y = 0; y < f->height; ++y)
            out.write(reinterpret_cast<const char*>(f->data[0] + y * f->linesize[0]), f->width * 4);
    }
}

// ffmpeg options carrying the preset, x264 params and thread count of a Speed. "-g 60" puts a
// keyframe every 60 pictures, 2 s at 30 a second.
std::vector<std::string> x264(const Speed& s, const char* bitrate) {
    return {"-pix_fmt",     "yuv420p", "-c:v",       "libx264",
            "-preset",      s.preset,  "-profile:v", "high",
            "-x264-params", s.params,  "-b:v",       bitrate,
            "-g",           "60",      "-threads",   std::to_string(s.threads)};
}

} // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    const int cores = usableCores();
    QTemporaryDir dir;
    const std::string d = dir.path().toStdString();
    const auto camera = pictures(1280, 720, AV_PIX_FMT_BGRA, 15);
    const auto screen = pictures(1920, 1080, AV_PIX_FMT_BGRA, 15);
    // All the sound in one buffer of seconds × 48000 mono 16-bit samples, the same 440 Hz wave as
    // `tone`.
    std::vector<int16_t> sound(static_cast<size_t>(seconds) * 48000);
    for (size_t i = 0; i < sound.size(); ++i)
        sound[i] = static_cast<int16_t>(
            std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 48000) * 0.3 * 32767);

    // Ours.
    Tuning tuning;
    tuning.waitForRoom = true; // offline: as fast as the encoders go, nothing dropped
    // The scope below closes before the clocks are read, so whatever the writers do when destroyed
    // is counted too. RUSAGE_SELF covers all of this process's threads.
    const double cpu0 = cpuSelf(), wall0 = wallNow();
    {
        MovieWriter main(QString::fromStdString(d + "/main.mov"), VideoDims{1280, 720}, 10'000'000,
                         AudioFormat{}, tuning);
        MovieWriter second(QString::fromStdString(d + "/screen.mov"), VideoDims{1920, 1080},
                           8'000'000, std::nullopt, tuning);
        int64_t frames = 0;
        // Picture i is stamped at i/30 s, e.g. i = 45 at 1.5 s; the 15 pictures repeat.
        for (int i = 0; i < seconds * 30; ++i) {
            const MediaTime t = MediaTime::ratio(i, 30);
            main.append(camera[i % 15]->retimed(t), Kind::video, t);
            second.append(screen[i % 15]->retimed(t), Kind::video, t);
            // After each picture, sends every 1024-frame buffer that ends by the next picture's
            // time. For i = 0 the limit is 1600 frames, so frames 0–1023 go and the next buffer,
            // ending at 2048, waits. Since frames + 1024 never exceeds seconds × 48000, the reads
            // stay inside `sound`; 2048 is that buffer's size in bytes.
            while (MediaTime::ratio(frames + 1024, 48000) <= MediaTime::ratio(i + 1, 30)) {
                const MediaTime s = MediaTime::ratio(frames, 48000);
                main.append(Sample::sound(AudioFormat{}, sound.data() + frames, 2048, s),
                            Kind::audio, s);
                frames += 1024;
            }
        }
        // Both movies are finished at the same length as ffmpeg's `-t`.
        main.finish(MediaTime::fromSeconds(seconds));
        second.finish(MediaTime::fromSeconds(seconds));
    }
    const double ours = cpuSelf() - cpu0, oursWall = wallNow() - wall0;

    // The ffmpeg program, same pictures (looped), same sound, same encoder settings.
    writeRaw(d + "/camera.bgra", camera);
    writeRaw(d + "/screen.bgra", screen);
    {
        std::ofstream out(d + "/tone.s16", std::ios::binary);
        // Two bytes a sample, in host byte order, read back as s16le.
        out.write(reinterpret_cast<const char*>(sound.data()),
                  static_cast<std::streamsize>(sound.size() * 2));
    }
    // The ffmpeg runs get the preset, params and thread count that chooseSpeed gives for each size
    // and core count.
    const Speed cam = chooseSpeed({1280, 720}, cores), scr = chooseSpeed({1920, 1080}, cores);
    auto ffmpeg = [&](const char* format, const std::string& camRaw, const std::string& scrRaw) {
        // Input 0 is the camera and input 1 the screen, both looped without end by "-stream_loop
        // -1"; input 2 is the sound. Each output's "-t" cuts it to `seconds`.
        std::vector<std::string> a = {"ffmpeg",
                                      "-nostdin",
                                      "-v",
                                      "error",
                                      "-y",
                                      "-f",
                                      "rawvideo",
                                      "-pix_fmt",
                                      format,
                                      "-s",
                                      "1280x720",
                                      "-r",
                                      "30",
                                      "-stream_loop",
                                      "-1",
                                      "-i",
                                      camRaw,
                                      "-f",
                                      "rawvideo",
                                      "-pix_fmt",
                                      format,
                                      "-s",
                                      "1920x1080",
                                      "-r",
                                      "30",
                                      "-stream_loop",
                                      "-1",
                                      "-i",
                                      scrRaw,
                                      "-f",
                                      "s16le",
                                      "-ar",
                                      "48000",
                                      "-ac",
                                      "1",
                                      "-i",
                                      d + "/tone.s16",
                                      "-map",
                                      "0:v",
                                      "-map",
                                      "2:a",
                                      "-t",
                                      std::to_string(seconds)};
        for (auto& s : x264(cam, "10M"))
            a.push_back(s);
        // ffmpeg applies options to the next output file named, so after ff-main.mov, "-map 1:v"
        // and "-t" start the screen's output.
        for (auto& s : std::vector<std::string>{"-c:a", "aac", "-b:a", "128k", d + "/ff-main.mov",
                                                "-map", "1:v", "-t", std::to_string(seconds)})
            a.push_back(s);
        for (auto& s : x264(scr, "8M"))
            a.push_back(s);
        a.push_back(d + "/ff-screen.mov");
        // ffmpeg's CPU is the rise in cpuChildren across a waited-for run; the wall time includes
        // its start-up.
        const double c0 = cpuChildren(), w0 = wallNow();
        if (!runProgram(a)) std::fprintf(stderr, "ffmpeg failed\n");
        return std::pair{cpuChildren() - c0, wallNow() - w0};
    };
    // The first peer reads BGRA, as ours does, and converts it itself.
    const auto [peer, peerWall] = ffmpeg("bgra", d + "/camera.bgra", d + "/screen.bgra");
    // A second peer given pictures already in 4:2:0, so it skips the conversion we do.
    runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra",
                "-s", "1280x720", "-i", d + "/camera.bgra", "-f", "rawvideo", "-pix_fmt", "yuv420p",
                d + "/camera.yuv"});
    // These conversion runs fall outside both measured intervals, so their CPU counts toward
    // neither peer.
    runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra",
                "-s", "1920x1080", "-i", d + "/screen.bgra", "-f", "rawvideo", "-pix_fmt",
                "yuv420p", d + "/screen.yuv"});
    const auto [peer420, peer420Wall] = ffmpeg("yuv420p", d + "/camera.yuv", d + "/screen.yuv");

    std::printf("offline encode, camera 1280x720 + screen 1920x1080 + sound, %d s, %d cores (x264 "
                "%s / %s)\n",
                seconds, cores, cam.preset.c_str(), scr.preset.c_str());
    // CPU seconds per second of movie; for example, 30 CPU s for a 20 s movie prints 1.500.
    std::printf("  ours:                    %6.3f CPU s per movie s  (%.2f s wall)\n",
                ours / seconds, oursWall);
    std::printf("  ffmpeg, same BGRA input: %6.3f CPU s per movie s  (%.2f s wall)\n",
                peer / seconds, peerWall);
    std::printf("  ffmpeg, given 4:2:0:     %6.3f CPU s per movie s  (%.2f s wall)\n",
                peer420 / seconds, peer420Wall);
    // A ratio below 1 means ours used less CPU than ffmpeg for the same movies.
    std::printf("  ratio ours/ffmpeg: %.2f (goal <= 1.0); ours/ffmpeg-4:2:0: %.2f\n", ours / peer,
                ours / peer420);
    return 0;
}
