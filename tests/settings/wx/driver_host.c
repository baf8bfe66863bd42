/* A printer driver's user interface as the settings library meets it: a C
 * program without wx that loads libWCLib.so by path and hands it a settings
 * block.  Usage: driver_host WCLIB SHEET_DRIVER ACTION BLOCK_IN BLOCK_OUT
 * The block is read from BLOCK_IN into memory of exactly its size (so that
 * a read past it is caught), DoSettingsDialog edits it, the answer is
 * printed and the block written to BLOCK_OUT.  SHEET_DRIVER is a module that
 * ends the sheet as ACTION says ("ok", "cancel"); "-" loads none. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
  if (argc != 6) return 90;
  void *library = dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL);
  if (!library) {
    fprintf(stderr, "%s\n", dlerror());
    return 91;
  }
  int (*dialog)(void *) = (int (*)(void *))dlsym(library, "DoSettingsDialog");
  if (!dialog) return 92;
  if (strcmp(argv[2], "-") != 0) {
    void *driver = dlopen(argv[2], RTLD_NOW);
    void (*drive)(const char *) = driver ? (void (*)(const char *))dlsym(driver, "DriveSettingsSheet") : NULL;
    if (!drive) {
      fprintf(stderr, "%s\n", dlerror());
      return 93;
    }
    drive(argv[3]);
  }
  FILE *in = fopen(argv[4], "rb");
  if (!in) return 94;
  unsigned char room[1024];
  size_t size = fread(room, 1, sizeof room, in);
  fclose(in);
  unsigned char *block = malloc(size);
  if (!block) return 95;
  memcpy(block, room, size);
  int result = dialog(block);
  printf("%d\n", result);
  FILE *out = fopen(argv[5], "wb");
  if (!out || fwrite(block, 1, size, out) != size) return 96;
  fclose(out);
  free(block);
  return 0;
}
