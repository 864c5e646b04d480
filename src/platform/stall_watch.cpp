#include "platform/stall_watch.h"

#include <algorithm>
#include <utility>

namespace orvelle::platform {

StallStep StallWatch::look(const std::vector<WatchedView>& views, StallClock::time_point now) {
    const StallClock::duration gap =
        m_last_look ? std::min<StallClock::duration>(now - *m_last_look, MAX_COUNTED_GAP) : StallClock::duration{};
    m_last_look = now;
    std::erase_if(m_probes, [&views](const auto& entry) {
        return std::ranges::none_of(views, [&entry](const WatchedView& view) { return view.label == entry.first; });
    });
    std::erase_if(m_waiting_until, [now](const auto& entry) { return entry.second <= now; });

    StallStep step;
    for (const WatchedView& view : views) {
        auto [found, added] = m_probes.try_emplace(view.label);
        Probe& probe = found->second;
        if (probe.waiting) {
            probe.waited += gap;
        } else if (added || now - probe.sent >= STALL_PROBE_INTERVAL) {
            probe = Probe{true, {}, now};
            step.probe.push_back(view.label);
        }
    }

    if (m_question) {
        StallQuestion now_asked = question_for(m_question->process, views, now);
        if (now_asked.labels.empty()) {
            m_question.reset();
            step.withdraw = true;
        } else if (now_asked != *m_question) {
            m_question = now_asked;
            step.ask = std::move(now_asked);
        }
    } else if (auto hung = hung_process(views, now)) {
        m_question = hung;
        step.ask = std::move(hung);
    }
    return step;
}

void StallWatch::heard_from(std::string_view label) {
    auto found = m_probes.find(label);
    if (found == m_probes.end()) return;
    found->second.waiting = false;
    found->second.waited = {};
}

std::optional<StallQuestion> StallWatch::answer(StallAnswer answer, StallClock::time_point now) {
    std::optional<StallQuestion> asked = std::exchange(m_question, std::nullopt);
    if (!asked) return std::nullopt;
    if (answer == StallAnswer::wait) {
        m_waiting_until[asked->process] = now + HUNG_AFTER;
        return std::nullopt;
    }
    // Their process is ended: whatever they load next starts afresh.
    for (const auto& label : asked->labels) m_probes.erase(label);
    return asked;
}

std::optional<StallQuestion> StallWatch::hung_process(const std::vector<WatchedView>& views,
                                                      StallClock::time_point now) const {
    for (const WatchedView& view : views) {
        const Probe& probe = m_probes.find(view.label)->second;
        // The question may have been sent up to an interval before the page
        // got busy: a page busy for less than HUNG_AFTER answers in time.
        if (!probe.waiting || probe.waited < HUNG_AFTER + STALL_PROBE_INTERVAL) continue;
        auto waiting = m_waiting_until.find(view.process);
        if (waiting != m_waiting_until.end() && now < waiting->second) continue;
        return question_for(view.process, views, now);
    }
    return std::nullopt;
}

StallQuestion StallWatch::question_for(const std::string& process, const std::vector<WatchedView>& views,
                                       StallClock::time_point now) const {
    StallQuestion question{process, {}, std::nullopt};
    std::size_t pages = 0;
    for (const WatchedView& view : views) {
        if (view.process != process) continue;
        auto probe = m_probes.find(view.label);
        // One asked only now has had no time to answer.
        if (probe == m_probes.end() || !probe->second.waiting || probe->second.sent == now) continue;
        question.labels.push_back(view.label);
        if (view.has_page) {
            ++pages;
            question.cause = view.label;
        }
    }
    if (pages != 1) question.cause.reset();
    return question;
}

}  // namespace orvelle::platform
