//Maya ASCII scene
requires maya "6.0";
createNode transform -n "tri";
	setAttr ".t" -type "double3" 0 0 0 ;
createNode mesh -n "triShape" -p "tri";
	setAttr -s 3 ".vt[0:2]"  0 0 0 10 0 0 0 10 0;
	setAttr -s 3 ".uvst[0].uvsp[0:2]" -type "float2" 0 0 1 0 0 1;
	setAttr -s 3 ".ed[0:2]"  0 1 0 1 2 0 2 0 0;
	setAttr -s 1 ".fc[0]" -type "polyFaces" 
		f 3 0 1 2 
		mu 0 3 0 1 2 ;
createNode lambert -n "wall";
createNode shadingEngine -n "wallSG";
createNode file -n "wallFile";
	setAttr ".ftn" -type "string" "/home/artist/base/textures/b";
connectAttr "wallFile.oc" "wall.c";
connectAttr "wall.oc" "wallSG.ss";
connectAttr "triShape.iog" "wallSG.dsm" -na;
