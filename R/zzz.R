.onUnload <- function(libpath) {
  library.dynam.unload("domisim", libpath)
}
