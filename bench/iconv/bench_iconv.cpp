// Converter throughput against ICU's ucnv_convert on the same 16 MiB of text, pair by pair, each
// the best of three rounds in this one process, with the ratios printed side by side at the end.
// The converter is opened with dlopen, as in its tests, so that its iconv names cannot displace
// the C library's in this process.
#include "iconv.h"

#include "../collector.h"
#include "../summary.h"

#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

using open_fn = iconv_t (*)(const char *, const char *);
using convert_fn = size_t (*)(iconv_t, char **, size_t *, char **, size_t *);
// Both pointers stay null until main fills them from the loaded library, so nothing may call them
// before its dlsym lines have run.
open_fn our_open;
convert_fn our_convert;

// A lower bound on the UTF-8 text, 16,777,216 bytes: repeat_to_size stops at the first whole copy
// that reaches it.
constexpr size_t text_size = 16u << 20;

// Prose of the kinds each character set carries, repeated to 16 MiB.
const char *const mixed_utf8 =
    "The router keeps its configuration in a small database and writes a log line for every "
    "change. Les réglages réseau sont enregistrés à chaque redémarrage; die Oberfläche zeigt "
    "Größe und Änderungsdatum. Маршрутизатор хранит журнал изменений и перезапускает службы. "
    "Ο δρομολογητής αποθηκεύει τις ρυθμίσεις. 路由器保存配置并记录每次更改。設定を保存しました。 "
    "Status: OK ✓ — 42 € 🙂\n";
// Keep every character here within ISO-8859-1. The text also runs from UTF-8 into that set, and
// bench_ours takes any non-zero return, including a count of inexact conversions, as a failure.
const char *const latin1_utf8 =
    "Les paramètres du réseau sont enregistrés à chaque redémarrage du routeur; la fenêtre "
    "d'état affiche l'adresse, le débit reçu et émis. Die Oberfläche zeigt Größe, Änderungsdatum "
    "und Prüfsumme jeder Datei; ¿Qué dirección usa el año próximo? Não há conexão.\n";
// Only ICU reads this as UTF-8, to make the KOI8-R input; the converter is timed on the decoding
// alone.
const char *const russian_utf8 =
    "Маршрутизатор хранит журнал изменений конфигурации и перезапускает службы после "
    "каждого обновления. Адрес сети: 192.168.0.1, скорость приёма — 100 Мбит/с. "
    "Пользователь «admin» вошёл в систему; все настройки сохранены.\n";

// Prose as it is written, into the 8-bit sets: French with an accented letter every ten to
// fifteen characters, German and Spanish with fewer; the Latin-9 text adds the letters and the
// sign that only ISO-8859-15 has; the ASCII one has none.
const char *const french_utf8 =
    "Après la mise à jour, le système redémarre et vérifie les paramètres réseau enregistrés. "
    "La fenêtre d'état détaillée affiche le débit reçu, le délai moyen et la dernière erreur "
    "détectée; si le câble est débranché, une alerte apparaît à l'écran et le voyant passe au "
    "rouge. Les règles créées par l'opérateur sont conservées même après une coupure prolongée.\n";
const char *const german_utf8 =
    "Nach der Änderung prüft das Gerät alle Einträge und schreibt für jede Datei die Größe, "
    "das Änderungsdatum und die Prüfsumme ins Protokoll. Über die Oberfläche lässt sich die "
    "Übertragungsrate regeln; fällt die Verbindung aus, schaltet die Anzeige auf Rot und der "
    "Router versucht es später erneut, bis die Leitung wieder steht.\n";
const char *const spanish_utf8 =
    "Después de la actualización, el enrutador guarda la configuración y escribe una línea en el "
    "registro por cada cambio. La página de estado muestra la dirección, la velocidad de "
    "recepción y el último error; si el cable está desconectado, la luz se pone roja hasta el "
    "próximo intento. ¿Qué ocurrió el año pasado? Nadie lo sabe todavía.\n";
// The euro sign shows the work in this pair: three UTF-8 bytes, E2 82 AC, become the single byte
// A4 in ISO-8859-15. ISO-8859-1 has no place for it, so this text cannot serve the ISO-8859-1
// pairs.
const char *const latin9_utf8 =
    "Le cœur du réseau coûte 42 € par mois; l'œuvre de Šárka et Žofie est enregistrée à "
    "chaque redémarrage, et la fenêtre d'état détaillée affiche le débit reçu et émis.\n";
const char *const ascii_utf8 =
    "The router keeps its configuration in a small database and writes a log line for every "
    "change; after an update it restarts its services one by one, and the status page shows "
    "the address, the speed received and sent, and the last error seen (code 0x2A at 12:00).\n";

// Appends whole copies, so a multi-byte character is never cut at the end. The result is shorter
// than text_size plus one piece, which is what the reserve covers, so the loop does not
// reallocate. The piece must not be empty, or the loop would never end.
std::string repeat_to_size(const std::string &piece)
{
    std::string text;
    text.reserve(text_size + piece.size());
    while (text.size() < text_size)
        text += piece;
    return text;
}

// Serves both to prepare inputs that are not UTF-8 and to give the reference result in bench_ours.
// The target comes before the source, as in iconv_open. A failure ends the process, since no pair
// could be measured without its input.
std::string icu_convert(const char *to, const char *from, const std::string &in)
{
    std::string out(in.size() * 4 + 16, '\0');
    UErrorCode status = U_ZERO_ERROR;
    // ICU takes and returns lengths as int32_t, so four times the input plus 16 must stay below 2
    // GiB. A 16 MiB input asks for 64 MiB and 16 bytes, which leaves ample room; a much larger
    // text_size would not fit.
    int32_t n = ucnv_convert(to, from, out.data(), static_cast<int32_t>(out.size()), in.data(),
                             static_cast<int32_t>(in.size()), &status);
    // U_FAILURE is true for errors only; a warning, such as output without a terminating zero,
    // passes.
    if (U_FAILURE(status)) {
        fprintf(stderr, "ICU %s -> %s: %s\n", from, to, u_errorName(status));
        exit(1);
    }
    out.resize(static_cast<size_t>(n));
    return out;
}

// Converts the whole input in one call. The pointers and counts are local copies because iconv
// moves them forward, so each call starts again from the beginning. The caller must size out for
// the full result: it is neither grown nor trimmed here, which keeps allocation out of the timed
// loop.
void ours_convert(iconv_t cd, const std::string &in, std::string &out)
{
    char *in_at = const_cast<char *>(in.data()), *out_at = out.data();
    size_t in_left = in.size(), out_left = out.size();
    if (our_convert(cd, &in_at, &in_left, &out_at, &out_left) != 0) {
        perror("iconv");
        exit(1);
    }
}

// The name becomes part of the benchmark's name, and Collector merges times by name, so two pairs
// must not share one. The from and to strings go to both iconv_open and ICU, so both must know the
// spelling.
struct Pair {
    const char *name, *from, *to;
    std::string input;
};

// Built on the first call and kept for the life of the process. The registered benchmarks hold
// pointers to its elements, so the vector must not grow or be reordered once main has begun
// registering.
std::vector<Pair> &pairs()
{
    static std::vector<Pair> all = [] {
        std::string mixed = repeat_to_size(mixed_utf8);
        std::vector<Pair> p;
        p.push_back({"UTF-8 to UTF-16LE", "UTF-8", "UTF-16LE", mixed});
        // Naming the byte order keeps a byte order mark out of the data. ASCII letters take two
        // bytes here instead of one, while the Chinese ones take two instead of three, so the
        // input's size differs from the UTF-8 text's.
        p.push_back({"UTF-16LE to UTF-8", "UTF-16LE", "UTF-8", icu_convert("UTF-16LE", "UTF-8", mixed)});
        std::string latin1_text = repeat_to_size(latin1_utf8);
        p.push_back(
            {"ISO-8859-1 to UTF-8", "ISO-8859-1", "UTF-8", icu_convert("ISO-8859-1", "UTF-8", latin1_text)});
        p.push_back({"UTF-8 to ISO-8859-1", "UTF-8", "ISO-8859-1", latin1_text});
        p.push_back({"UTF-8 to ISO-8859-1, French", "UTF-8", "ISO-8859-1", repeat_to_size(french_utf8)});
        p.push_back({"UTF-8 to ISO-8859-1, German", "UTF-8", "ISO-8859-1", repeat_to_size(german_utf8)});
        p.push_back({"UTF-8 to ISO-8859-1, Spanish", "UTF-8", "ISO-8859-1", repeat_to_size(spanish_utf8)});
        p.push_back({"UTF-8 to ISO-8859-15, French", "UTF-8", "ISO-8859-15", repeat_to_size(latin9_utf8)});
        p.push_back({"UTF-8 to ASCII", "UTF-8", "US-ASCII", repeat_to_size(ascii_utf8)});
        // A Cyrillic letter is one byte in KOI8-R and two in UTF-8, so this input is well under 16
        // MiB.
        p.push_back({"KOI8-R to UTF-8", "KOI8-R", "UTF-8",
                     icu_convert("KOI8-R", "UTF-8", repeat_to_size(russian_utf8))});
        return p;
    }();
    return all;
}

// The descriptor is opened and the output checked before the loop, so neither is timed. The
// library may call this function several times while it settles on an iteration count, and the
// check runs again each time.
void bench_ours(benchmark::State &state, const Pair *pair)
{
    iconv_t cd = our_open(pair->to, pair->from);
    // Four output bytes for each input byte covers the worst growth among these pairs: a KOI8-R
    // box-drawing byte becomes three bytes of UTF-8, and an ASCII byte becomes two of UTF-16.
    std::string out(pair->input.size() * 4 + 16, '\0');
    // The result must equal ICU's, or the comparison means nothing.
    char *in_at = const_cast<char *>(pair->input.data()), *out_at = out.data();
    size_t in_left = pair->input.size(), out_left = out.size();
    // The bytes written are the capacity less what is left. ICU's reference is made only if our
    // call returned zero, because the right side of || is not evaluated otherwise.
    if (our_convert(cd, &in_at, &in_left, &out_at, &out_left) != 0 ||
        std::string(out.data(), out.size() - out_left) != icu_convert(pair->to, pair->from, pair->input)) {
        // Collector ignores a run marked with an error, so if every round fails the pair is left
        // out of the final table.
        state.SkipWithError("output differs from ICU's");
        return;
    }
    for (auto _ : state) {
        ours_convert(cd, pair->input, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Input bytes are counted, as in bench_icu, so the two rates of one pair compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pair->input.size()));
}

// ucnv_convert looks up and opens both converters by name on every call, so that cost is part of
// each iteration here, whereas bench_ours reuses one open descriptor. On 16 MiB of text it weighs
// little.
void bench_icu(benchmark::State &state, const Pair *pair)
{
    std::string out(pair->input.size() * 4 + 16, '\0');
    for (auto _ : state) {
        // Must be reset for each call: ICU functions return at once when handed a status that
        // already holds a failure.
        UErrorCode status = U_ZERO_ERROR;
        ucnv_convert(pair->to, pair->from, out.data(), static_cast<int32_t>(out.size()), pair->input.data(),
                     static_cast<int32_t>(pair->input.size()), &status);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pair->input.size()));
}

} // namespace

int main(int argc, char **argv)
{
    // RTLD_NOW resolves the library's symbols at load, so a missing one is reported here and no
    // lazy binding falls inside a timed call. RTLD_LOCAL keeps its names out of the lookup for
    // other libraries.
    void *handle = dlopen(ICONV_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    our_open = reinterpret_cast<open_fn>(dlsym(handle, "iconv_open"));
    our_convert = reinterpret_cast<convert_fn>(dlsym(handle, "iconv"));

    // Three rounds of every pair, ours and ICU's side by side in each, so that a busy spell of
    // the machine falls on both; each side's best round counts, in CPU time.
    for (int round = 0; round < 3; round++) {
        // The first call to pairs() builds all the inputs, so that happens during registration,
        // before any benchmark runs.
        for (const Pair &pair : pairs()) {
            // Each name is registered once per round, and Collector keeps the lowest time under
            // it. Ten pairs, two sides and three rounds make 60 registrations.
            benchmark::RegisterBenchmark(("ours/" + std::string(pair.name)).c_str(), bench_ours, &pair)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("icu/" + std::string(pair.name)).c_str(), bench_icu, &pair)
                ->Unit(benchmark::kMillisecond);
        }
    }
    Collector collector(console_options(argc, argv));
    // Has to be set before the run, because ReportRuns picks the clock as each result arrives.
    collector.cpu_time = true;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(&collector);

    printf("\n%-30s %12s %12s %14s\n", "pair (16 MiB, best of 3)", "ours CPU ms", "ICU CPU ms", "ICU/ours");
    for (const Pair &pair : pairs()) {
        auto ours = collector.seconds.find("ours/" + std::string(pair.name));
        auto icu = collector.seconds.find("icu/" + std::string(pair.name));
        // A pair has no entry when a command-line filter left it out or its runs failed, and then
        // it gets no row.
        if (ours == collector.seconds.end() || icu == collector.seconds.end()) continue;
        printf("%-30s %12.2f %12.2f %13.2fx\n", pair.name, ours->second, icu->second,
               icu->second / ours->second);
        std::string path = std::string("iconv ") + pair.name + ", ICU time / ours";
        // Here larger is better, so the goal is a minimum: 12 ms for ICU against 8 ms for ours
        // gives 1.50, which meets 1.0.
        summary(path.c_str(), icu->second / ours->second, Goal::at_least, 1.0);
    }
    printf("(ICU/ours above 1: the converter is faster than ICU on that pair)\n");
    benchmark::Shutdown();
    return 0;
}
