// Fuzz target of the card modules: the input chooses a path and is the card. Its answers reach
// the modules through the simulated card's transmit hook (and, for card controls, through a
// card driver), and the paths check that nothing crashes, leaks or writes past a caller's
// buffer and that every failure is a negative framework code.
#include <cstdint>
#include <cstring>

#include "answers.h"
#include "cardmods-paths.h"
#include "simcard.h"

namespace
{

// A card that says whatever the input says, then "file not found" to everything.
class scripted_card : public sim::card
{
  public:
    explicit scripted_card(cardfuzz::answer_stream &in) : in_(in) {}

  protected:
    sim::answer respond(const sim::command &) override
    {
        sim::answer a;
        if (!in_.next(a.data, a.sw)) a = {{}, 0x6A82};
        // A card never answers more than a reader carries.
        if (a.data.size() > SC_MAX_EXT_APDU_BUFFER_SIZE - 2) a.data.resize(SC_MAX_EXT_APDU_BUFFER_SIZE - 2);
        return a;
    }

  private:
    cardfuzz::answer_stream &in_;
};

void discard_log(void *, int, const char *, int, const char *, const char *) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    cardfuzz::fixed_key();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 9) return 0;
    const auto which = static_cast<cardfuzz::path>(data[0] % cardfuzz::path_count);
    cardfuzz::inputs in;
    memcpy(in.param, data + 1, 8);
    cardfuzz::answer_stream answers{data + 9, size - 9};
    in.driver_answer = [&answers](sim::bytes &out) {
        uint16_t sw = 0;
        return answers.next(out, sw);
    };

    sc_context_t *ctx = nullptr;
    if (sc_context_create(&ctx) != 0) return 0;
    sc_context_set_debug(ctx, SC_LOG_DEBUG_NORMAL);
    sc_context_set_log_sink(ctx, discard_log, nullptr);
    cardfuzz::configure(ctx);
    sc_card_t card{};
    card.ctx = ctx;
    card.max_send_size = 255;
    card.max_recv_size = 256;
    scripted_card icc(answers);
    icc.insert(&card);
    cardfuzz::run(which, &card, in);
    sc_context_release(ctx);
    return 0;
}
