// Replaced as the stand-in's services land.
