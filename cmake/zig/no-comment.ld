/* Linked into every Linux program of the Zig builds (cmake/zig/c++, cmake/zig/cc):
   the .comment section, where the compiler and LLD name themselves, is left
   out, as Debian's strip leaves it out of a package's programs (Zig has no
   strip). INSERT keeps the linker's own layout for everything else. */
SECTIONS
{
  /DISCARD/ : { *(.comment) }
}
INSERT AFTER .text;
