#include "embedded_simulator.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "command_line.h"
#include "line_server.h"
#include "simulation.h"

namespace frenic_sim {

struct EmbeddedSimulator::State {
  SimulatorOptions options;
  Simulation simulation;
  bool faultsAdded = false;
  std::mutex serverMutex;  // `server` itself, for Control and PortPath from any thread
  // Made at the first Start and kept until the end: a restart closes and reopens its line
  // instead of making a new server and thread. (A program that has started another, as a
  // host's test does, may not make threads safely any more: the thread sanitizer refuses it.)
  std::unique_ptr<LineServer> server;
  std::thread thread;  // runs server->Run()
  bool started = false;
  std::FILE* trace = nullptr;  // written by `server`, up to its end

  explicit State(SimulatorOptions given)
      : options(std::move(given)), simulation(SimulationOptionsFor(options)) {}
  ~State() {
    server.reset();  // a line still open is closed, and traced, while the file is open
    if (trace != nullptr) std::fclose(trace);
  }

  static SimulationOptions SimulationOptionsFor(const SimulatorOptions& given) {
    SimulationOptions simulationOptions;
    simulationOptions.core.stations = given.stations;
    simulationOptions.core.allowLinkCommands = given.allowLinkCommands;
    simulationOptions.seed = given.seed;
    return simulationOptions;
  }
};

EmbeddedSimulator::EmbeddedSimulator(SimulatorOptions options)
    : state(std::make_unique<State>(std::move(options))) {}

EmbeddedSimulator::~EmbeddedSimulator() {
  if (!state->server) return;
  state->server->Stop();
  if (state->thread.joinable()) state->thread.join();
}

bool EmbeddedSimulator::Start(std::string* error) {
  std::string reason;
  if (state->started) {
    reason = "the simulator is already running";
  } else if (state->server) {
    if (state->server->ReopenLine(&reason)) {
      std::lock_guard<std::mutex> lock(state->serverMutex);
      state->started = true;
      return true;
    }
  } else {
    const SimulatorOptions& options = state->options;
    const LineSettings line{options.baud, options.dataBits, options.parity, options.stopBits};
    reason = CheckLineSettings(line);
    if (reason.empty()) reason = CheckStations(options.stations);
    if (reason.empty() && !state->faultsAdded) {
      if (state->simulation.AddFaults(options.faults, &reason)) state->faultsAdded = true;
    }
    if (reason.empty() && !options.tracePath.empty() && state->trace == nullptr) {
      state->trace = std::fopen(options.tracePath.c_str(), "w");
      if (state->trace == nullptr) reason = "cannot write the trace to " + options.tracePath;
    }
    if (reason.empty()) {
      LineOptions lineOptions;
      lineOptions.linkPath = options.linkPath;
      lineOptions.settings = line;
      lineOptions.paceBytes = options.paceBytes;
      if (std::FILE* trace = state->trace) {
        lineOptions.trace = [trace](const std::string& text) {
          std::fprintf(trace, "%s\n", text.c_str());
          std::fflush(trace);
        };
      }
      auto server = std::make_unique<LineServer>(state->simulation, std::move(lineOptions));
      if (server->Open(&reason)) {
        std::lock_guard<std::mutex> lock(state->serverMutex);
        state->server = std::move(server);
        state->started = true;
        state->thread = std::thread([server = state->server.get()] { server->Run(); });
        return true;
      }
    }
  }
  if (error != nullptr) *error = reason;
  return false;
}

void EmbeddedSimulator::Stop() {
  if (!state->started) return;
  state->server->CloseLine("simulator stopped");
  std::lock_guard<std::mutex> lock(state->serverMutex);
  state->started = false;
}

std::string EmbeddedSimulator::PortPath() const {
  std::lock_guard<std::mutex> lock(state->serverMutex);
  return state->started ? state->server->PortPath() : std::string();
}

bool EmbeddedSimulator::Control(const std::string& command, std::string* reply) {
  ControlReply answer;
  std::lock_guard<std::mutex> lock(state->serverMutex);
  if (state->started) {
    answer = state->server->Control(command);
  } else {
    // The serving loop, when there is one, goes on with the simulation: under its lock.
    answer = state->server ? state->server->ControlWithoutLine(command, "line down: not started")
                           : state->simulation.Control(command, "line down: not started");
    if (answer.action != LineAction::kNone) {
      answer.ok = false;
      answer.text = "the simulator is not running (Start it first)";
    }
  }
  if (reply != nullptr) *reply = answer.text;
  return answer.ok;
}

}  // namespace frenic_sim
