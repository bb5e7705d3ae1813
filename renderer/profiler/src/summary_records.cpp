/*
 * Finds statistics by category and name, orders records by descending percentile, searches sorted
 * name containers, and prints one packed event as a JSON object. Both lookup overloads run the
 * same linear search, so constness follows the caller's vector and the pointer returned points
 * into that vector. The comparators put the largest value first when given to a sort.
 */
#include "xelu/profiler/summary_records.hpp"

#include "xelu/profiler/report_helpers.hpp"

namespace XELU {
namespace {

template <typename List>
auto* findIn(List& statistics, PerformanceCategory category, std::string_view name) {
    for (auto& entry : statistics) {
        if (entry.category == category && entry.name == name) {
            return &entry;
        }
    }
    // The cast makes both returns deduce one pointer type, const or not. decltype leaves
    // statistics[0] unevaluated, so an empty list is fine.
    return static_cast<decltype(&statistics[0])>(nullptr);
}

} // namespace

const Statistics* findStatistics(const std::vector<Statistics>& statistics, PerformanceCategory category,
                                 std::string_view name) {
    return findIn(statistics, category, name);
}

Statistics* findStatistics(std::vector<Statistics>& statistics, PerformanceCategory category, std::string_view name) {
    return findIn(statistics, category, name);
}

bool ThreadExecutionByP95::operator()(const ThreadExecutionStatistics& a, const ThreadExecutionStatistics& b) const {
    return percentile(a.offCpu, 0.95) > percentile(b.offCpu, 0.95);
}

bool StatisticsByP95::operator()(const Statistics& a, const Statistics& b) const {
    return percentile(a.durations, 0.95) > percentile(b.durations, 0.95);
}

bool StatisticsByPeak::operator()(const Statistics& a, const Statistics& b) const {
    return percentile(a.durations, 1) > percentile(b.durations, 1);
}

bool hasNamePrefix(const NameSet& names, std::string_view prefix) {
    // Names starting with the prefix sort directly from the prefix onwards, so checking the first
    // candidate settles the question.
    const auto first = names.lower_bound(prefix);
    return first != names.end() && std::string_view(*first).starts_with(prefix);
}

const std::vector<double>& samplesNamed(const SamplesByName& samples, std::string_view name) {
    // Static, so the reference returned for an unknown name stays valid after the call.
    static const std::vector<double> none;
    const auto found = samples.find(name);
    return found != samples.end() ? found->second : none;
}

void writeInterpolationEvent(std::ostream& out, const Event* event) {
    if (event == nullptr) {
        out << "null";
        return;
    }
    // The low six bytes are small counts and bits 48 to 51 are flags: 0x0001000000000201 gives
    // presented 1, available 2 and skipped true.
    const std::uint64_t packed = event->argument1;
    const auto byte = [&](int shift) { return (packed >> shift) & 0xFF; };
    const auto flag = [&](int bit) { return ((packed >> bit) & 1) != 0 ? "true" : "false"; };
    out << "{\"workload_id\":" << event->correlation_id << ",\"set_id\":" << event->argument0
        << ",\"presented\":" << byte(0) << ",\"available\":" << byte(8) << ",\"claimed\":" << byte(16)
        << ",\"queued\":" << byte(24) << ",\"count\":" << byte(32) << ",\"target_index\":" << byte(40)
        << ",\"skipped\":" << flag(48) << ",\"generated\":" << flag(49) << ",\"producer_complete\":" << flag(50)
        << ",\"consumer_complete\":" << flag(51) << '}';
}

} // namespace XELU
