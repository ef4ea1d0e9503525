// Runs every benchmark, then prints one line per operation: the CPU time
// through Cipher, the time of the same work done directly with OpenSSL from
// the same inputs ("OpenSSL/<op>": the key from its stored form on every
// call, as Cipher has it), the time with a key OpenSSL already holds
// ("OpenSSL-held/<op>"), and Cipher's ratio to each. CPU time, because the
// machine may be shared. With repetitions (make bench runs them randomly
// interleaved, so a drift in the machine's speed falls on both sides
// alike) each time is the median of its repetitions.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) {
                continue;
            }
            const double dNanoseconds =
                run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
            const std::string strName = run.benchmark_name();
            const size_t nSlash = strName.find('/');
            if (nSlash == std::string::npos) {
                continue;
            }
            Samples& times = m_mapTimes[strName.substr(nSlash + 1)];
            const std::string strSide = strName.substr(0, nSlash);
            if (strSide == "Cipher") {
                times.vtrCipher.push_back(dNanoseconds);
            } else if (strSide == "OpenSSL") {
                times.vtrOpenSsl.push_back(dNanoseconds);
            } else if (strSide == "OpenSSL-held") {
                times.vtrOpenSslHeld.push_back(dNanoseconds);
            } else if (strSide == "Scale" || strSide == "Read") {
                // Token-size operations: per container, next to plain reads.
                const auto it = run.counters.find("containers");
                const double dContainers = it != run.counters.end() ? static_cast<double>(it->second) : 1.0;
                (strSide == "Read" ? m_dReadPerContainer : m_mapScale[strName.substr(nSlash + 1)]) =
                    dNanoseconds / dContainers;
            }
        }
    }

    void PrintRatios() const
    {
        printf("\nCPU time per operation in microseconds\n");
        printf("%-32s %10s %10s %7s %13s %7s\n", "operation", "Cipher", "OpenSSL", "ratio", "OpenSSL-held",
               "ratio");
        for (const auto& [strOp, samples] : m_mapTimes) {
            const Times times = samples.Medians();
            if (times.dCipher > 0 && times.dOpenSsl > 0 && times.dOpenSslHeld > 0) {
                printf("%-32s %10.1f %10.1f %7.2f %13.1f %7.2f\n", strOp.c_str(), times.dCipher / 1e3,
                       times.dOpenSsl / 1e3, times.dCipher / times.dOpenSsl, times.dOpenSslHeld / 1e3,
                       times.dCipher / times.dOpenSslHeld);
            }
        }
        // Key objects against a held key only; the rate is OpenSSL's time
        // over the object's (1.00: as fast as OpenSSL with a held key).
        bool bHeader = false;
        for (const auto& [strOp, samples] : m_mapTimes) {
            const Times times = samples.Medians();
            if (times.dCipher > 0 && times.dOpenSsl == 0 && times.dOpenSslHeld > 0) {
                if (!bHeader) {
                    printf("\n%-48s %10s %13s %7s %7s\n", "key object operation", "object", "OpenSSL-held",
                           "ratio", "rate");
                    bHeader = true;
                }
                printf("%-48s %10.1f %13.1f %7.2f %7.2f\n", strOp.c_str(), times.dCipher / 1e3,
                       times.dOpenSslHeld / 1e3, times.dCipher / times.dOpenSslHeld,
                       times.dOpenSslHeld / times.dCipher);
            }
        }
    }

    void PrintScale() const
    {
        if (m_mapScale.empty() || m_dReadPerContainer <= 0) {
            return;
        }
        printf("\nCPU time per container in microseconds, against plain reads of the same files (%.2f)\n",
               m_dReadPerContainer / 1e3);
        printf("%-48s %10s %7s\n", "operation", "module", "ratio");
        for (const auto& [strOp, dPerContainer] : m_mapScale) {
            printf("%-48s %10.2f %7.2f\n", strOp.c_str(), dPerContainer / 1e3, dPerContainer / m_dReadPerContainer);
        }
    }

private:
    std::map<std::string, double> m_mapScale;
    double m_dReadPerContainer = 0;
    struct Times {
        double dCipher = 0;
        double dOpenSsl = 0;
        double dOpenSslHeld = 0;
    };
    static double Median(std::vector<double> vtrValues)
    {
        if (vtrValues.empty()) {
            return 0;
        }
        const size_t nMiddle = vtrValues.size() / 2;
        std::nth_element(vtrValues.begin(), vtrValues.begin() + static_cast<long>(nMiddle), vtrValues.end());
        const double dUpper = vtrValues[nMiddle];
        if (vtrValues.size() % 2 != 0) {
            return dUpper;
        }
        return (dUpper + *std::max_element(vtrValues.begin(), vtrValues.begin() + static_cast<long>(nMiddle))) / 2;
    }
    struct Samples {
        std::vector<double> vtrCipher;
        std::vector<double> vtrOpenSsl;
        std::vector<double> vtrOpenSslHeld;
        Times Medians() const { return {Median(vtrCipher), Median(vtrOpenSsl), Median(vtrOpenSslHeld)}; }
    };
    std::map<std::string, Samples> m_mapTimes;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    reporter.PrintScale();
    benchmark::Shutdown();
    return 0;
}
