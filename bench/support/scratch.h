// What the benchmarks of the programs share: their scratch directories on
// the disk's file system and on a private tmpfs, the order of the runs of a
// round, and the figures of rounds (medians of the rounds' own ratios).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

enum class Fs { Disk, Tmpfs };
const char* FsName(Fs fs);

// A fresh scratch directory on that file system, removed with its content
// at the end of the process; empty when there can be none, with why in
// problem. The tmpfs is mounted by this process in a mount namespace of its
// own (unshare), so it needs root and is seen by this process and its
// children only; nothing of it outlives the process.
const std::filesystem::path& ScratchRoot(Fs fs, std::string& problem);

// Runs of one round: run k of round r is runs[(r + k) % n], so that every
// run takes every place in the order in turn.
std::size_t RunOfRound(std::size_t round, std::size_t k, std::size_t n);

double MedianOf(std::vector<double> values);
// The median of the rounds' ratios over[i] / under[i].
double RatioOfRounds(const std::vector<double>& over, const std::vector<double>& under);

// On the disk's file system the peers and the floor end with a flush of what
// they wrote, timed with them, as the installer flushes its files before its
// completion prompt; --no_peer_sync, taken off the command line before the
// benchmark library sees it, leaves the flush out.
void TakeOwnFlags(int& argc, char** argv);
bool PeerSync();

// Rounds: VELTA_BENCH_ROUNDS, if set, else the benchmark's own number.
int Rounds(int standard);

}  // namespace bench
