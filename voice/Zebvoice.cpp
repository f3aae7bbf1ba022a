// Zebvoice: says whole numbers and two messages from recorded German words.
// The recordings are compiled in as resources; playback is synchronous through
// ALSA and silent where there is no sound device.
#include <alsa/asoundlib.h>

#include <QFile>
#include <QHash>
#include <QString>

#include <cstring>
#include <vector>

#include "voice/Zahl2wav.h"

#define ZEB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using tabulon::voice::ParseWave;
using tabulon::voice::Wave;

// Recording by name, looked up without regard to case.
QByteArray Recording(const std::string& name) {
    static QHash<QString, QByteArray> cache;
    const QString key = QString::fromStdString(name).toUpper();
    auto it = cache.find(key);
    if (it != cache.end()) return *it;
    QFile file(QStringLiteral(":/zebvoice/") + key + QStringLiteral(".wav"));
    QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    cache.insert(key, bytes);
    return bytes;
}

void Quiet(const char*, int, const char*, int, const char*, ...) {}

// Plays the recordings one after the other and returns when the last one has
// been heard. Without a sound device nothing happens.
void Play(const std::vector<std::string>& names) {
    if (names.empty()) return;
    snd_lib_error_set_handler(Quiet);
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) return;
    uint16_t bits = 0;
    uint32_t rate = 0;
    for (const std::string& name : names) {
        const QByteArray bytes = Recording(name);
        const auto wave = ParseWave(std::string_view(bytes.constData(), size_t(bytes.size())));
        if (!wave || wave->channels != 1) continue;
        if (wave->bits != bits || wave->rate != rate) {
            snd_pcm_drain(pcm);
            if (snd_pcm_set_params(pcm, wave->bits == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE,
                                   SND_PCM_ACCESS_RW_INTERLEAVED, 1, wave->rate, 1, 200000) < 0)
                break;
            bits = wave->bits;
            rate = wave->rate;
        }
        const size_t frameBytes = bits / 8;
        const char* data = wave->samples.data();
        snd_pcm_uframes_t frames = wave->samples.size() / frameBytes;
        while (frames > 0) {
            snd_pcm_sframes_t n = snd_pcm_writei(pcm, data, frames);
            if (n == -EPIPE || n == -ESTRPIPE || n == -EINTR) {
                if (snd_pcm_recover(pcm, int(n), 1) < 0) break;
                continue;
            }
            if (n < 0) break;
            data += size_t(n) * frameBytes;
            frames -= snd_pcm_uframes_t(n);
        }
    }
    snd_pcm_drain(pcm);
    snd_pcm_close(pcm);
}

} // namespace

ZEB_EXPORT int32_t ZebVersion() {
    return 1 << 16 | 0;
}

ZEB_EXPORT void IntToWave(int32_t number) {
    Play(tabulon::voice::NumberWords(number));
}

ZEB_EXPORT void NichtGefunden() {
    Play({"NICHTGEF"});
}

ZEB_EXPORT void NichtMoeglich() {
    Play({"NICHTMOG"});
}

// For tabulon-cli: the words of IntToWave joined into one 8-bit WAVE file.
// Returns 1 when written, 0 otherwise.
ZEB_EXPORT int32_t ZebVoiceSave(int32_t number, const char* path) {
    if (!path) return 0;
    std::string samples;
    for (const std::string& name : tabulon::voice::NumberWords(number)) {
        const QByteArray bytes = Recording(name);
        const auto wave = ParseWave(std::string_view(bytes.constData(), size_t(bytes.size())));
        if (!wave || wave->channels != 1 || wave->bits != 8 || wave->rate != 11025) return 0;
        samples.append(wave->samples);
    }
    const std::string file = tabulon::voice::MakeWave(1, 11025, 8, samples);
    QFile out(QFile::decodeName(path));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    return out.write(file.data(), qint64(file.size())) == qint64(file.size()) && out.flush() ? 1
                                                                                             : 0;
}
