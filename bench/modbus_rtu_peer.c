/* The benchmark's other stack: a libmodbus RTU client and server over a pseudo-terminal, to
 * set the figures of this project's host and simulator beside. Only bench/compare.sh builds
 * it, against Debian's libmodbus-dev; nothing else includes libmodbus.
 *
 *   modbus_rtu_peer server [--baud B] [--pace] [--turnaround-us N]
 *       makes a pty pair, prints "line PATH" and answers reads of holding registers of slave 1
 *       until killed. With --pace it answers as a paced line would: the reply's last byte
 *       leaves when the request's characters, the turnaround and the reply's characters would
 *       have passed on the wire (libmodbus sends a reply in one write, so it is held back
 *       whole for that time).
 *   modbus_rtu_peer client PATH [--baud B] [--count N] [--pause-ms P]
 *       reads one register of slave 1 N times, pausing P ms (default 10) after each reply, and
 *       prints one line: "requests=N good=G elapsed_s=S requests_per_s=R" (S from the first
 *       request to the last reply, like frenic-poll's summary).
 *
 * The line is 8E1: 11 bits a character. Both roles ask the kernel for the same timer slack as
 * frenic-poll and frenic-sim (1 us), so that the stacks, not the kernel's defaults, are compared.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <modbus.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

enum { kBitsPerCharacter = 11, kSlave = 1, kRegisters = 16 };

static int64_t NowNs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

static void SleepUntilNs(int64_t at) {
  struct timespec until = {(time_t)(at / 1000000000), (long)(at % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, NULL) == EINTR) {
  }
}

static int64_t WireNs(int characters, int baud) {
  return (int64_t)characters * kBitsPerCharacter * 1000000000 / baud;
}

/* The reply's length for a request, for the paced hold: read holding registers only. */
static int ReplyLength(const uint8_t* request) {
  const int count = (request[4] << 8) | request[5];
  return 1 + 1 + 1 + 2 * count + 2; /* slave, function, byte count, data, CRC */
}

static int Server(int baud, int pace, int64_t turnaroundNs) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    perror("modbus_rtu_peer: pseudo-terminal");
    return 1;
  }
  char name[128];
  if (ptsname_r(master, name, sizeof name) != 0) return 1;
  /* Ours stays open, so a client closing its end does not hang the line up. */
  const int slave = open(name, O_RDWR | O_NOCTTY);
  struct termios raw;
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  tcgetattr(master, &raw);
  cfmakeraw(&raw);
  tcsetattr(master, TCSANOW, &raw);

  /* libmodbus reads and writes the descriptor it is given: the pty's master end. */
  modbus_t* context = modbus_new_rtu(name, baud, 'E', 8, 1);
  modbus_mapping_t* registers = modbus_mapping_new(0, 0, kRegisters, 0);
  if (context == NULL || registers == NULL) {
    fprintf(stderr, "modbus_rtu_peer: %s\n", modbus_strerror(errno));
    return 1;
  }
  modbus_set_slave(context, kSlave);
  modbus_set_socket(context, master);
  printf("line %s\n", name);
  fflush(stdout);

  uint8_t request[MODBUS_RTU_MAX_ADU_LENGTH];
  for (;;) {
    const int length = modbus_receive(context, request);
    if (length <= 0) continue; /* not for us, or a broken frame: wait for the next */
    if (pace) {
      const int64_t in = NowNs();
      SleepUntilNs(in + WireNs(length, baud) + turnaroundNs + WireNs(ReplyLength(request), baud));
    }
    modbus_reply(context, request, length, registers);
  }
  (void)slave;
  return 0;
}

static int Client(const char* path, int baud, long count, long pauseMs) {
  modbus_t* context = modbus_new_rtu(path, baud, 'E', 8, 1);
  if (context == NULL || modbus_set_slave(context, kSlave) != 0 || modbus_connect(context) != 0) {
    fprintf(stderr, "modbus_rtu_peer: %s: %s\n", path, modbus_strerror(errno));
    return 1;
  }
  modbus_set_response_timeout(context, 0, 500000);
  const struct timespec pause = {pauseMs / 1000, (pauseMs % 1000) * 1000000};
  long good = 0;
  const int64_t started = NowNs();
  for (long i = 0; i < count; ++i) {
    if (i > 0) nanosleep(&pause, NULL);
    uint16_t value;
    if (modbus_read_registers(context, 0, 1, &value) == 1) ++good;
  }
  const double elapsed = (double)(NowNs() - started) / 1e9;
  printf("requests=%ld good=%ld elapsed_s=%.6f requests_per_s=%.6f\n", count, good, elapsed,
         elapsed > 0 ? (double)count / elapsed : 0.0);
  modbus_close(context);
  modbus_free(context);
  return good == count ? 0 : 1;
}

static void Usage(void) {
  fprintf(stderr,
          "usage: modbus_rtu_peer server [--baud B] [--pace] [--turnaround-us N]\n"
          "       modbus_rtu_peer client PATH [--baud B] [--count N] [--pause-ms P]\n");
}

int main(int argc, char** argv) {
  if (argc < 2) {
    Usage();
    return 2;
  }
  const int server = strcmp(argv[1], "server") == 0;
  prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
  if (!server && (strcmp(argv[1], "client") != 0 || argc < 3)) {
    Usage();
    return 2;
  }
  int baud = 9600;
  int pace = 0;
  int64_t turnaroundNs = 1000000;
  long count = 1000;
  long pauseMs = 10;
  for (int i = server ? 2 : 3; i < argc; ++i) {
    const int hasValue = i + 1 < argc;
    if (strcmp(argv[i], "--baud") == 0 && hasValue) {
      baud = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--pace") == 0) {
      pace = 1;
    } else if (strcmp(argv[i], "--turnaround-us") == 0 && hasValue) {
      turnaroundNs = atoll(argv[++i]) * 1000;
    } else if (strcmp(argv[i], "--count") == 0 && hasValue) {
      count = atol(argv[++i]);
    } else if (strcmp(argv[i], "--pause-ms") == 0 && hasValue) {
      pauseMs = atol(argv[++i]);
    } else {
      Usage();
      return 2;
    }
  }
  if (baud <= 0 || count <= 0 || pauseMs < 0) {
    Usage();
    return 2;
  }
  return server ? Server(baud, pace, turnaroundNs) : Client(argv[2], baud, count, pauseMs);
}
