/*
 * Watches each web view's process for hangs by probing each view and timing how long its probe
 * goes unanswered. Repeated calls to look() with the current views return which views to probe and
 * whether to put or withdraw a question about a hung process. heard_from() records a probe's
 * answer, and answer() applies the user's choice to wait or to stop the process. These share the
 * per-view probes, the pages closed in each process, the waits the user chose and the one open
 * question.
 */
#include "platform/stall_watch.h"

#include <algorithm>
#include <utility>

namespace orvelle::platform {

StallStep StallWatch::look(const std::vector<WatchedView>& views, StallClock::time_point now) {
    // The first look counts no time; each later one counts at most MAX_COUNTED_GAP, however long
    // the pause between looks was.
    const StallClock::duration gap =
        m_last_look ? std::min<StallClock::duration>(now - *m_last_look, MAX_COUNTED_GAP) : StallClock::duration{};
    m_last_look = now;
    // A view gone from the list loses its probe. If it had a page, it is remembered as closed in
    // its process, because that page may still be what holds the process up.
    std::erase_if(m_probes, [&](const auto& entry) {
        if (std::ranges::any_of(views, [&entry](const WatchedView& view) { return view.label == entry.first; })) {
            return false;
        }
        if (entry.second.has_page) m_closed.insert_or_assign(entry.first, Closed{entry.second.process, now});
        return true;
    });
    std::erase_if(m_waiting_until, [now](const auto& entry) { return entry.second <= now; });

    StallStep step;
    for (const WatchedView& view : views) {
        auto [found, added] = m_probes.try_emplace(view.label);
        Probe& probe = found->second;
        if (probe.waiting) {
            probe.waited += gap;
        } else if (added || now - probe.sent >= STALL_PROBE_INTERVAL) {
            // A new probe goes out only when none is awaiting an answer and STALL_PROBE_INTERVAL
            // has passed since the last one was sent. The view's process and page are set just
            // below.
            probe = Probe{true, {}, now, {}, false};
            step.probe.push_back(view.label);
        }
        probe.process = view.process;
        probe.has_page = view.has_page;
    }

    if (m_question) {
        StallQuestion now_asked = question_for(m_question->process, views, now);
        // The old wait is carried over before comparing, so a longer wait alone never re-sends the
        // question; only a change in labels or cause does.
        now_asked.waited = m_question->waited;
        if (!now_asked.labels.empty()) {
            m_answering_since.reset();
            if (now_asked != *m_question) {
                m_question = now_asked;
                step.ask = std::move(now_asked);
            }
        } else if (std::ranges::none_of(
                       views, [this](const WatchedView& view) { return view.process == m_question->process; })) {
            // No view of it is left to ask about.
            m_question.reset();
            step.withdraw = true;
        } else if (!m_answering_since) {
            // Once no view of the process is waiting, the question stays up for
            // ANSWERED_BEFORE_WITHDRAWN and is withdrawn only if none waits again within that
            // time.
            m_answering_since = now;
        } else if (now - *m_answering_since >= ANSWERED_BEFORE_WITHDRAWN) {
            m_question.reset();
            m_answering_since.reset();
            step.withdraw = true;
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
    Probe& probe = found->second;
    // An answer to a question put after a page closed: the process has got
    // past whatever that page ran.
    if (probe.waiting) {
        // Only pages closed no later than this probe was sent are forgotten; a page closed after
        // it may still be running.
        std::erase_if(m_closed, [&probe](const auto& closed) {
            return closed.second.process == probe.process && probe.sent >= closed.second.at;
        });
    }
    probe.waiting = false;
    probe.waited = {};
}

std::optional<StallQuestion> StallWatch::answer(StallAnswer answer, StallClock::time_point now) {
    std::optional<StallQuestion> asked = std::exchange(m_question, std::nullopt);
    m_answering_since.reset();
    if (!asked) return std::nullopt;
    if (answer == StallAnswer::wait) {
        // Until HUNG_AFTER from now, hung_process asks nothing about this process.
        m_waiting_until[asked->process] = now + HUNG_AFTER;
        return std::nullopt;
    }
    // Their process is ended: whatever they load next starts afresh, and
    // the pages closed in it are gone with it.
    for (const auto& label : asked->labels) m_probes.erase(label);
    // The dropped probes are made and sent afresh on the next look.
    std::erase_if(m_closed, [&asked](const auto& closed) { return closed.second.process == asked->process; });
    return asked;
}

std::optional<StallQuestion> StallWatch::hung_process(const std::vector<WatchedView>& views,
                                                      StallClock::time_point now) const {
    for (const WatchedView& view : views) {
        // look has already made a probe for every listed view, so this find always succeeds.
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
    StallQuestion question{process, {}, std::nullopt, {}};
    std::vector<const WatchedView*> waiting;
    std::size_t pages = 0;
    StallClock::duration longest{};
    for (const WatchedView& view : views) {
        if (view.process != process) continue;
        auto probe = m_probes.find(view.label);
        // One asked only now has had no time to answer.
        if (probe == m_probes.end() || !probe->second.waiting || probe->second.sent == now) continue;
        waiting.push_back(&view);
        longest = std::max(longest, probe->second.waited);
        if (view.has_page) {
            ++pages;
            question.cause = view.label;
        }
    }
    // Pages closed in the process count too. For example, one waiting view with a page plus one
    // page closed there makes two, so no cause is named; only exactly one page names it.
    pages += static_cast<std::size_t>(
        std::ranges::count_if(m_closed, [&process](const auto& closed) { return closed.second.process == process; }));
    if (pages != 1) question.cause.reset();
    // Views on show come first, then the most recently shown; stable_sort keeps list order among
    // ties.
    std::ranges::stable_sort(waiting, [](const WatchedView* a, const WatchedView* b) {
        return a->shown != b->shown ? a->shown : a->last_shown > b->last_shown;
    });
    for (const WatchedView* view : waiting) question.labels.push_back(view->label);
    // The wait is truncated to whole seconds.
    question.waited = std::chrono::duration_cast<std::chrono::seconds>(longest);
    return question;
}

}  // namespace orvelle::platform
