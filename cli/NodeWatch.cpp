/*
 * Each call goes out on the wrapped line first and is noted once it returns, commands in frames_
 * and queries in both frames_ and queries_. faults() later turns the two tallies into text without
 * changing them, so it can be asked more than once.
 */
#include "cli/NodeWatch.h"

#include <algorithm>
#include <set>

namespace lumar {

commissioning::Reply NodeWatch::send(std::uint8_t c, std::uint8_t d1, std::uint8_t d2, std::uint8_t retry)
{
    const commissioning::Reply reply = line_.send(c, d1, d2, retry);
    frames_.command({c, d1, d2}, reply);
    return reply;
}

std::optional<std::uint8_t> NodeWatch::query(unsigned a, std::uint8_t opcode)
{
    const std::optional<std::uint8_t> answer = line_.query(a, opcode);
    frames_.query(a);
    Queries& q = queries_[a];
    q.asked.push_back(opcode);
    if (answer)
        q.answered.push_back(opcode);
    return answer;
}

std::vector<std::string> NodeWatch::faults(const std::vector<Expected>& expected) const
{
    // The union of both tallies, so a node that was only queried is judged too; the set also gives
    // the ascending order.
    std::set<unsigned> nodes;
    for (const auto& entry : frames_.nodes())
        nodes.insert(entry.first);
    for (const auto& entry : queries_)
        nodes.insert(entry.first);
    std::vector<std::string> found;
    for (unsigned address : nodes) {
        const std::string name = "node " + std::to_string(address);
        if (const auto f = frames_.nodes().find(address); f != frames_.nodes().end() && f->second.notCompleted > 0)
            found.push_back(name + ": the gateway did not complete " + std::to_string(f->second.notCompleted) +
                            " of the " + std::to_string(f->second.commands) + " command frames sent to it");
        const auto q = queries_.find(address);
        if (q == queries_.end())
            continue;
        // One answer is enough: with two matching queries asked and one answered, nothing is
        // reported. A node asked no matching query is passed over.
        for (const Expected& e : expected)
            if (std::any_of(q->second.asked.begin(), q->second.asked.end(), e.meant) &&
                std::none_of(q->second.answered.begin(), q->second.answered.end(), e.meant))
                found.push_back(name + " answered none of " + e.what);
    }
    return found;
}

}  // namespace lumar
