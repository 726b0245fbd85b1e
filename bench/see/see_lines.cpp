// Reads every cut-out line of a corpus (folders of PNGs, as the text reader hands them to
// the engine) once with the engine's own line recognition and once with ours, and prints
// how far the answers agree and how long each took. Run on one core:
//   taskset -c 5 build/bench/see/see-lines bench/see/linecorpus [--show | --all | --ours]
// --show lists the lines whose text or confidence differ, --all every line, --ours reads
// with ours only (for profiling).
//   see-lines CORPUS --save FILE [--rounds N]   ours only: every line's answer into FILE
//   see-lines CORPUS --check FILE [--rounds N]  ours only: every answer must equal FILE's
// (--portable after either: without the vector units.) bench/see/line-answers.txt holds
// the answers of the reader as it was before its kernels were reworked, for the corpus
// in bench/see/linecorpus.
// The two keep a reader's answers from before a change to hold the one after to them, to
// the last bit of the confidence; both print the milliseconds a line (best of N rounds).

#include "linemodel.h"

#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

std::size_t distance(const std::vector<char32_t>& a, const std::vector<char32_t>& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diag = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] != b[j - 1])});
            diag = up;
        }
    }
    return row[b.size()];
}

// One answer on one line of a file: name, confidence as an exact hexadecimal float, text
// with newlines and backslashes escaped.
// The network's outputs go in as a hash, so that a change below what the text and the
// coarse confidence show is caught too.
std::string answerLine(const std::string& name, const see::lines::LineText& t,
                       const std::vector<float>& outputs) {
    std::uint64_t hash = 14695981039346656037ull;
    const auto* bytes = reinterpret_cast<const unsigned char*>(outputs.data());
    for (std::size_t i = 0; i < outputs.size() * sizeof(float); ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    char conf[96];
    std::snprintf(conf, sizeof conf, "%a\t%016llx", t.conf, static_cast<unsigned long long>(hash));
    std::string text;
    for (char c : t.text) {
        if (c == '\\') text += "\\\\";
        else if (c == '\n') text += "\\n";
        else text += c;
    }
    return name + "\t" + conf + "\t" + text;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::puts("usage: see-lines [CORPUS_DIR [--show | --all | --ours | --portable |\n"
                  "                  --save FILE | --check FILE | --rounds N]...]\n"
                  "CORPUS_DIR defaults to bench/see/linecorpus");
        return 0;
    }
    const std::string root = argc > 1 ? argv[1] : "bench/see/linecorpus";
    std::error_code missing;
    if (!std::filesystem::is_directory(root, missing)) {
        std::fprintf(stderr, "see-lines: no corpus folder at %s\n", root.c_str());
        return 2;
    }
    const bool show = argc > 2 && std::strcmp(argv[2], "--show") == 0;
    const bool all = argc > 2 && std::strcmp(argv[2], "--all") == 0;
    const bool oursOnly = argc > 2 && std::strcmp(argv[2], "--ours") == 0; // for profiling
    std::string saveTo, checkWith;
    int rounds = 1;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--portable") == 0) see::lines::LineReader::useVectorUnits(false);
        if (i + 1 >= argc) break;
        if (std::strcmp(argv[i], "--save") == 0) saveTo = argv[i + 1];
        if (std::strcmp(argv[i], "--check") == 0) checkWith = argv[i + 1];
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    omp_set_num_threads(1);
    omp_set_max_active_levels(0);

    std::vector<std::filesystem::path> files;
    for (const auto& dir : std::filesystem::directory_iterator(root)) {
        if (!dir.is_directory() || dir.path().filename().string().starts_with("_")) continue;
        for (const auto& f : std::filesystem::directory_iterator(dir.path()))
            if (f.path().extension() == ".png") files.push_back(f.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<Pix*> pixes;
    for (const auto& f : files) pixes.push_back(pixRead(f.c_str()));

    if (!saveTo.empty() || !checkWith.empty()) {
        std::string why;
        const auto model = see::lines::LineModel::load("/usr/share/tesseract-ocr/5/tessdata/eng.traineddata", &why);
        if (!model) {
            std::fprintf(stderr, "model not loaded: %s\n", why.c_str());
            return 1;
        }
        see::lines::LineReader reader(model);
        std::vector<std::string> answers(pixes.size());
        double best = 1e300;
        for (int r = 0; r < rounds; ++r) {
            const auto start = std::chrono::steady_clock::now();
            for (std::size_t i = 0; i < pixes.size(); ++i) {
                const auto line = reader.read(pixes[i]);
                if (r == 0)
                    answers[i] = answerLine(std::filesystem::relative(files[i], root).string(), line,
                                            reader.lastOutputs());
            }
            best = std::min(best, seconds(start));
        }
        int status = 0;
        if (!saveTo.empty()) {
            std::ofstream out(saveTo);
            for (const auto& a : answers) out << a << '\n';
            if (!out) std::fprintf(stderr, "could not write %s\n", saveTo.c_str()), status = 1;
        } else {
            std::ifstream in(checkWith);
            std::vector<std::string> kept;
            for (std::string l; std::getline(in, l);) kept.push_back(l);
            std::size_t same = 0;
            for (std::size_t i = 0; i < answers.size(); ++i) {
                if (i < kept.size() && kept[i] == answers[i]) {
                    ++same;
                    continue;
                }
                std::printf("differs\n  kept %s\n  now  %s\n", i < kept.size() ? kept[i].c_str() : "(none)",
                            answers[i].c_str());
            }
            if (kept.size() != answers.size())
                std::printf("kept %zu answers, read %zu lines\n", kept.size(), answers.size());
            std::printf("identical answers    %zu of %zu\n", same, answers.size());
            status = same == answers.size() && kept.size() == answers.size() ? 0 : 2;
        }
        std::printf("lines %zu, best of %d rounds %.3f s (%.2f ms a line)\n", pixes.size(), rounds, best,
                    1000 * best / double(pixes.size()));
        for (Pix*& p : pixes) pixDestroy(&p);
        return status;
    }

    // The engine as the text reader starts it.
    tesseract::TessBaseAPI api;
    const std::vector<std::string> names = {
        "load_system_dawg", "load_freq_dawg",   "load_punc_dawg",     "load_number_dawg",
        "load_unambig_dawg", "load_bigram_dawg", "tessedit_do_invert", "debug_file"};
    const std::vector<std::string> values = {"0", "0", "0", "0", "0", "0", "0", "/dev/null"};
    auto start = std::chrono::steady_clock::now();
    if (api.Init("/usr/share/tesseract-ocr/5/tessdata", "eng", tesseract::OEM_LSTM_ONLY, nullptr,
                 0, &names, &values, false) != 0) {
        std::fprintf(stderr, "engine did not start\n");
        return 1;
    }
    const double engineStart = seconds(start);
    start = std::chrono::steady_clock::now();
    std::string why;
    const auto model = see::lines::LineModel::load("/usr/share/tesseract-ocr/5/tessdata/eng.traineddata", &why);
    const double modelStart = seconds(start);
    if (!model) {
        std::fprintf(stderr, "model not loaded: %s\n", why.c_str());
        return 1;
    }
    see::lines::LineReader reader(model);

    std::vector<std::pair<std::string, double>> theirs(pixes.size()), ours(pixes.size());
    start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < (oursOnly ? 0 : pixes.size()); ++i) {
        api.SetPageSegMode(tesseract::PSM_RAW_LINE);
        api.SetVariable("thresholding_method", "0");
        api.SetImage(pixes[i]);
        if (api.Recognize(nullptr) == 0) {
            const std::unique_ptr<char[]> raw(api.GetUTF8Text());
            theirs[i] = {see::lines::trimmed(raw.get()), std::clamp(api.MeanTextConf() / 100.0, 0.0, 1.0)};
        }
        api.Clear();
    }
    const double engineTime = seconds(start);
    start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < pixes.size(); ++i) {
        const auto line = reader.read(pixes[i]);
        ours[i] = {see::lines::trimmed(line.text.c_str()), std::clamp(line.conf, 0.0, 1.0)};
    }
    const double ourTime = seconds(start);

    std::size_t same = 0, errors = 0, total = 0;
    double confDiff = 0, worstConf = 0;
    for (std::size_t i = 0; i < pixes.size(); ++i) {
        // Code points, so that one wrong accented letter counts once.
        const auto a = see::lines::codePoints(theirs[i].first),
                   b = see::lines::codePoints(ours[i].first);
        errors += distance(a, b);
        total += a.size();
        same += theirs[i].first == ours[i].first;
        const double d = std::abs(theirs[i].second - ours[i].second);
        confDiff += d;
        worstConf = std::max(worstConf, d);
        if (all || (show && (theirs[i].first != ours[i].first || d > 0.02)))
            std::printf("%s\n  engine %.2f |%s|\n  ours   %.2f |%s|\n", files[i].c_str(),
                        theirs[i].second, theirs[i].first.c_str(), ours[i].second,
                        ours[i].first.c_str());
    }
    const std::size_t n = pixes.size();
    // How often the two agree on the reader's keep-or-drop thresholds.
    std::size_t agree = 0;
    for (std::size_t i = 0; i < n; ++i)
        for (double cut : {0.6, 0.75, 0.95})
            agree += (theirs[i].second >= cut) == (ours[i].second >= cut);
    std::printf("lines %zu\n", n);
    std::printf("same side of 0.6/0.75/0.95 %zu of %zu\n", agree, 3 * n);
    std::printf("identical text       %zu of %zu (%.1f %%)\n", same, n, 100.0 * double(same) / double(n));
    std::printf("character error rate %.2f %% (%zu edits in %zu characters of the engine's)\n",
                100.0 * double(errors) / double(std::max<std::size_t>(total, 1)), errors, total);
    std::printf("mean |conf diff|     %.4f (largest %.2f)\n", confDiff / double(n), worstConf);
    std::printf("engine lines         %.2f s (%.1f ms a line), started in %.2f s\n", engineTime,
                1000 * engineTime / double(n), engineStart);
    std::printf("ours                 %.2f s (%.1f ms a line), loaded in %.3f s\n", ourTime,
                1000 * ourTime / double(n), modelStart);
    std::printf("speed-up             %.1fx\n", engineTime / ourTime);
    for (Pix*& p : pixes) pixDestroy(&p);
    return 0;
}
