[Frame 0]
channel0 = 1500
channel0 = 1
[ frame 1 ]
CH1 = 980 ; x
Channel0=1500
